#!/usr/bin/env bash
# Cross-checks our stream cells against GRASS's r.stream.extract on one DEM. Not run by the tests.
#
#   bench/grass_crosscheck.sh DEM.tif [THRESHOLD_M2=50000] [HYDROLOGY_BENCH]
#
# DEM.tif must be in a projected CRS in metres. HYDROLOGY_BENCH is the built bench binary
# (default: build/bench/HydrologyBench in the repo). Needs `grass` (Debian: grass-core) and
# skips cleanly without it. GRASS runs with single-flow directions everywhere (d8cut=0), so
# both sides route water by D8; GRASS carves through depressions where we fill them, so
# expect differences around pits and flats rather than full agreement.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    # Inside a temporary GRASS location made from the DEM.
    dem="$2" threshold="$3" work="$4"
    r.in.gdal --quiet input="$dem" output=dem
    g.region raster=dem
    g.region -g >"$work/region"
    cells=$(awk -F= -v t="$threshold" '$1=="nsres"{ns=$2} $1=="ewres"{ew=$2} END{printf "%d", (t/(ns*ew))+0.999999}' "$work/region")
    r.stream.extract --quiet elevation=dem threshold="$cells" d8cut=0 stream_raster=gstreams
    r.mapcalc --quiet expression="gmask = if(isnull(gstreams), 0, 1)"
    r.out.gdal --quiet -c input=gmask output="$work/grass.bil" format=ENVI type=Byte
    r.out.gdal --quiet -c input=dem output="$work/dem.bil" format=ENVI type=Float32 nodata=-9999
    echo "$cells" >"$work/cells"
    exit 0
fi

if ! command -v grass >/dev/null 2>&1; then
    echo "grass is not installed (apt-get install grass-core); skipping the cross-check"
    exit 0
fi
dem="${1:?usage: $0 DEM.tif [THRESHOLD_M2] [HYDROLOGY_BENCH]}"
threshold="${2:-50000}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench="${3:-$here/../build/bench/HydrologyBench}"
[[ -f "$dem" ]] || { echo "no such DEM: $dem" >&2; exit 2; }
[[ "$threshold" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "threshold must be a number of m2" >&2; exit 2; }
[[ -x "$bench" ]] || { echo "build HydrologyBench first, or pass its path: $bench" >&2; exit 2; }

dem="$(cd "$(dirname "$dem")" && pwd)/$(basename "$dem")"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
grass --tmp-location "$dem" --exec bash "$here/grass_crosscheck.sh" --inside "$dem" "$threshold" "$work"

value() { sed -n "s/^$1=//p" "$work/region"; }
echo "threshold: $threshold m2 = $(cat "$work/cells") cells"
"$bench" --crosscheck "$work/dem.bil" "$(value cols)" "$(value rows)" "$(value nsres)" -9999 \
    "$(cat "$work/cells")" "$work/grass.bil"

#!/usr/bin/env bash
# The whole `kestrune run` (files in, files out) against what a user would
# otherwise run just to node the roads and streams: GRASS GIS (v.in.ogr,
# v.patch, v.clean tool=break, v.out.ogr) on the same generated forest, in
# the same session, with the ogr2ogr copy of the inputs as the I/O floor.
# Not run by the tests.
#
#   bench/grass_noding.sh [RUN_BENCH] [SEGMENTS[,SEGMENTS...]] [ROUNDS]
#
# RUN_BENCH is the built bench binary (default: build-bench/bench/RunBench in
# the repo, made by `make bench`); the forest defaults to 100000 road
# segments, the rounds to 3. RunBench generates the forest as a GeoPackage,
# runs ogr2ogr, `kestrune run` and, through this script's --inside mode (in a
# GRASS location made for the forest), GRASS's commands, each timed on its own
# (the session's start-up is left out), and prints the medians side by side
# with the ratios. Goal: GRASS's noding takes at least 3 times as long as the
# whole run.
#
# Needs `grass` (Debian: grass-core) and skips cleanly without it.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
    # Inside the GRASS location made for the forest.
    gpkg="$2" out="$3" times="$4"
    step() {
        local name="$1" start end
        shift
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        echo "$name $start $end" >>"$times"
    }
    step v.in.ogr:roads v.in.ogr --quiet input="$gpkg" layer=roads output=roads
    step v.in.ogr:streams v.in.ogr --quiet input="$gpkg" layer=streams output=streams
    step v.patch v.patch --quiet input=roads,streams output=network
    step v.clean v.clean --quiet input=network output=noded type=line tool=break
    step v.out.ogr v.out.ogr --quiet input=noded type=line output="$out" format=GPKG output_layer=noded
    v.info -t map=noded >"$times.info"
    exit 0
fi

if ! command -v grass >/dev/null 2>&1; then
    echo "grass is not installed (apt-get install grass-core); skipping the noding comparison"
    exit 0
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench="${1:-$here/../build-bench/bench/RunBench}"
[[ -x "$bench" ]] || { echo "build RunBench first (make bench), or pass its path: $bench" >&2; exit 2; }
sizes="${2:-100000}"
rounds="${3:-3}"
[[ "$sizes" =~ ^[0-9]{1,8}(,[0-9]{1,8})*$ ]] || { echo "the sizes must be whole numbers, not: $sizes" >&2; exit 2; }
[[ "$rounds" =~ ^[0-9]{1,2}$ ]] || { echo "the rounds must be a whole number, not: $rounds" >&2; exit 2; }
exec "$bench" --sizes "$sizes" --rounds "$rounds" --formats gpkg

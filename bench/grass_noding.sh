#!/usr/bin/env bash
# Our whole pipeline against what a user would otherwise run just to node the
# roads and streams: GRASS GIS (v.in.ogr, v.patch, v.clean tool=break,
# v.out.ogr) on the same generated bench forest. Not run by the tests.
#
#   bench/grass_noding.sh [PIPELINE_BENCH] [SEGMENTS CROSSINGS CULVERTS]
#
# PIPELINE_BENCH is the built bench binary (default: build/bench/PipelineBench
# in the repo); the forest defaults to the bench scenario (100000 road
# segments, 2000 crossings, 1000 culverts). PipelineBench writes the forest
# (--write) and runs Road SetUp, Flow SetUp and Analyze Sed on it; then GRASS
# imports the roads and streams, patches them into one map, breaks every line
# at every intersection and exports the result. Each GRASS command is timed
# on its own (the session's start-up is left out) and the ratio of GRASS's
# total to our pipeline's total is printed. Goal: at least 3.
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
bench="${1:-$here/../build/bench/PipelineBench}"
[[ -x "$bench" ]] || { echo "build PipelineBench first, or pass its path: $bench" >&2; exit 2; }
size=()
if [[ $# -gt 1 ]]; then
    [[ $# -eq 4 ]] || { echo "usage: $0 [PIPELINE_BENCH] [SEGMENTS CROSSINGS CULVERTS]" >&2; exit 2; }
    for n in "$2" "$3" "$4"; do
        [[ "$n" =~ ^[0-9]{1,8}$ ]] || { echo "the forest's size must be whole numbers, not: $n" >&2; exit 2; }
    done
    size=(--segments "$2" --crossings "$3" --culverts "$4")
fi

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
forest="$work/forest"

echo "== our pipeline (PipelineBench)"
"$bench" --write "$forest" "${size[@]}" | tee "$work/pipeline.txt"
ours=$(sed -n 's/^pipeline_total_s=//p' "$work/pipeline.txt")
[[ -n "$ours" ]] || { echo "PipelineBench printed no pipeline time" >&2; exit 1; }

echo "== GRASS: v.in.ogr (roads, streams), v.patch, v.clean tool=break, v.out.ogr"
times="$work/grass-times"
: >"$times"
# A location of our own in the working folder (in the forest's coordinate
# system, from the DEM), removed with it.
grass -c "$forest/dem.tif" "$work/grassdata/forest" --exec bash "$here/grass_noding.sh" --inside \
    "$forest/forest.gpkg" "$work/noded.gpkg" "$times"
awk '{ printf "%-18s %8.3f s\n", $1, $3 - $2 }' "$times"
grass_total=$(awk '{ t += $3 - $2 } END { printf "%.3f", t }' "$times")
clean_only=$(awk '$1 == "v.clean" { printf "%.3f", $3 - $2 }' "$times")
lines=$(sed -n 's/^lines=//p' "$times.info")
echo "GRASS noding total ${grass_total} s (v.clean alone ${clean_only} s); ${lines:-?} lines after breaking"

awk -v g="$grass_total" -v c="$clean_only" -v o="$ours" 'BEGIN {
    printf "our pipeline %.3f s; GRASS noding %.3f s: ratio %.2f (v.clean alone: %.2f); goal: at least 3 -> %s\n",
        o, g, g / o, c / o, (g / o >= 3 ? "met" : "MISSED")
}'

#!/bin/sh
# Builds and runs the GDAL file layer benchmark, which times opening, editing
# and saving a 200,000-feature GeoPackage against ogr2ogr copying it, and
# prints the ratio (goal: at most 2).
#   bench/gdal_compare.sh [build-dir]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/../build-gdal-bench"}
mkdir -p "$build"
log="$build/gdal_compare_build.log"
{ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_WITH_BENCH=ON -DKESTRUNE_WITH_QT=OFF &&
  cmake --build "$build" --target GdalIOBench -j"$(nproc)"; } >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
"$build/bench/GdalIOBench"

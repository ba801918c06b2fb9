#!/bin/bash
# Kills `kestrune run --in-place` with SIGKILL at every rename it makes (one
# run per rename, strace's fault injection) on a copy of real data, lets the
# next run open the files, and checks with GDAL that every input set is then
# all old or all new, readable, and free of leftovers.
#
#   bench/kill_at_every_rename.sh [shp|gpkg] [AREA]
#
# KESTRUNE (default build/cli/kestrune), SYSCALL (default rename; any
# syscall strace can inject, e.g. link, unlink, fsync, write) and STEP (kill
# at every STEP-th call only; default 1) can be set. Exit status
# 0 when every set came out whole, 1 otherwise. Needs strace and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${1:-shp}
AREA=${2:-../shared/realdata/bayreuth}
KESTRUNE=$(realpath "${KESTRUNE:-build/cli/kestrune}")
SYSCALL=${SYSCALL:-rename}
command -v strace >/dev/null || { echo "needs strace" >&2; exit 2; }
command -v ogrinfo >/dev/null || { echo "needs ogrinfo (gdal-bin)" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

case $FORMAT in
  shp) EXT=shp ;;
  gpkg) EXT=gpkg ;;
  *) echo "format: shp or gpkg" >&2; exit 2 ;;
esac
STREAMS=streams
[[ $AREA == *andorra* ]] && STREAMS=streams_dem

inputs() { # DIR: a fresh copy of the inputs
  mkdir -p "$1"
  if [[ $FORMAT == shp ]]; then
    cp "$AREA"/shp/{roads,culverts}.* "$1"/
    cp "$AREA"/shp/$STREAMS.* "$1"/
  else
    cp "$AREA"/{roads,culverts,$STREAMS}.gpkg "$1"/
  fi
  cp "$AREA"/dem_30m.tif "$1"/
  chmod u+w "$1"/*
}
run() { # DIR OUT [more arguments]
  local d=$1 out=$2
  shift 2
  "$KESTRUNE" run --roads "$d/roads.$EXT" --streams "$d/$STREAMS.$EXT" --culverts "$d/culverts.$EXT" \
    --dem "$d/dem_30m.tif" --out "$out" --no-progress "$@"
}
# The data layer of each set is named like its file (the styles a run writes
# into a GeoPackage beside it are left out: they carry the time of writing).
digest() { # DIR: what GDAL reads of the two sets a run edits (every feature), and their files
  (cd "$1" && ls roads.* culverts.* && ogrinfo -ro -q roads.$EXT roads && ogrinfo -ro -q culverts.$EXT culverts) |
    md5sum
}
readable() { # DIR: GDAL reads every feature of both sets, as many as the layers say
  local f count read
  for f in roads culverts; do
    if ogrinfo -ro -q "$1/$f.$EXT" "$f" 2>&1 >/dev/null | grep -q .; then return 1; fi
    count=$(ogrinfo -ro -so "$1/$f.$EXT" "$f" | sed -n 's/^Feature Count: //p')
    read=$(ogrinfo -ro -q "$1/$f.$EXT" "$f" | grep -c '^OGRFeature' || true)
    [[ $count == "$read" ]] || return 1
  done
}

inputs "$WORK/ref"
OLD=$(digest "$WORK/ref")
strace -f -qq -e trace="$SYSCALL" -o "$WORK/trace" \
  "$KESTRUNE" run --roads "$WORK/ref/roads.$EXT" --streams "$WORK/ref/$STREAMS.$EXT" \
  --culverts "$WORK/ref/culverts.$EXT" --dem "$WORK/ref/dem_30m.tif" --out "$WORK/ref-out" --in-place \
  --no-progress >/dev/null
NEW=$(digest "$WORK/ref")
CALLS=$(grep -c "^[0-9]* *$SYSCALL(" "$WORK/trace" || true)
[[ $OLD != "$NEW" ]] || { echo "the clean run changed nothing" >&2; exit 1; }
echo "$FORMAT, $(basename "$AREA"): a clean --in-place run makes $CALLS ${SYSCALL} calls; killing it at each"

# The runs' working folder (this one) must gain no files either.
CWD_BEFORE=$(ls -A)
old=0 new=0 mixed=0 unreadable=0 leftovers=0 nextFailed=0
for n in $(seq 1 "${STEP:-1}" "$CALLS"); do
  d="$WORK/run$n"
  inputs "$d"
  status=0
  (strace -f -qq -o /dev/null -e trace="$SYSCALL" -e inject="$SYSCALL":signal=SIGKILL:when="$n" \
    "$KESTRUNE" run --roads "$d/roads.$EXT" --streams "$d/$STREAMS.$EXT" --culverts "$d/culverts.$EXT" \
    --dem "$d/dem_30m.tif" --out "$d/out" --in-place --no-progress) >/dev/null 2>&1 || status=$?
  # The next run opens the inputs (and copies them; its results go elsewhere).
  # On a set the killed run had already replaced, it is refused as a run on
  # an earlier run's layers, as it must be, having cleaned up all the same.
  nextOk=1
  run "$d" "$d/next" >"$d/next.log" 2>&1 || nextOk=0
  state=$(digest "$d")
  if [[ $state == "$OLD" ]]; then what=old; old=$((old + 1))
  elif [[ $state == "$NEW" ]]; then what=new; new=$((new + 1))
  else what=MIXED; mixed=$((mixed + 1)); fi
  if [[ $nextOk == 0 ]] && ! { [[ $what == new ]] && grep -q "of an earlier run" "$d/next.log"; }; then
    nextFailed=$((nextFailed + 1))
    echo "  kill at $n: the next run failed: $(tail -1 "$d/next.log")"
  fi
  if ! readable "$d"; then what="$what, UNREADABLE"; unreadable=$((unreadable + 1)); fi
  left=$(find "$d" "$(dirname "$d")" -maxdepth 1 -name '.*kestrune*' | wc -l)
  stray=$(comm -13 <(echo "$CWD_BEFORE") <(ls -A))
  if [[ -n $stray ]]; then
    left=$((left + $(echo "$stray" | wc -l)))
    (cd . && echo "$stray" | xargs rm -f)
  fi
  if [[ $left -gt 0 ]]; then what="$what, $left leftovers"; leftovers=$((leftovers + 1)); fi
  echo "  kill at $SYSCALL $n (exit $status): $what"
  rm -rf "$d"
done
echo "$((old + new)) kills of $CALLS calls: $old all old, $new all new, $mixed mixed, $unreadable unreadable, $leftovers with leftovers," \
  "$nextFailed next runs failed"
[[ $mixed -eq 0 && $unreadable -eq 0 && $leftovers -eq 0 && $nextFailed -eq 0 ]]

#!/usr/bin/env bash
# The test orvex_cc_test adds: every check of its targets runs in exactly one
# of them. Each table is listed once (a table spread over several targets
# shares one partition, which the runner keeps), with the arguments the
# targets run with; a name listed by two tables, or one that the arguments
# leave out, fails the test.
#
# usage: check_partition.sh (--target NAME BINARY LAYOUT)... -- [ARGS...]
#   LAYOUT is TARGETSxSHARDS, only for the messages.
set -euo pipefail

names=() binaries=() layouts=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
  names+=("$2") binaries+=("$3") layouts+=("$4")
  shift 4
done
[ "${1:-}" = -- ] || { echo "check_partition.sh: expected -- after the targets" >&2; exit 2; }
shift
args=("$@")
[ ${#names[@]} -gt 0 ] || { echo "check_partition.sh: no targets" >&2; exit 2; }

work=${TEST_TMPDIR:-$(mktemp -d)}/partition
mkdir -p "$work"

# The checks of one listing, a name a line. A listing ignores the variables
# of a test run, but a run of this test sets them for itself: keep them away.
list() {
  local out=$1
  shift
  env -u XML_OUTPUT_FILE -u TEST_PREMATURE_EXIT_FILE -u TEST_SHARD_STATUS_FILE \
    -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX -u TESTBRIDGE_TEST_ONLY \
    "$@" --list --format terse >"$out.raw" 2>"$out.err" ||
    { cat "$out.err" >&2; echo "check_partition.sh: $* --list failed" >&2; exit 1; }
  sed -n 's/: \(test\|bench\)$//p' "$out.raw" | LC_ALL=C sort >"$out"
}

status=0
: >"$work/selected"
: >"$work/left_out"
tab=$'\t'
for i in "${!names[@]}"; do
  list "$work/all.$i" "${binaries[$i]}"
  list "$work/selected.$i" "${binaries[$i]}" "${args[@]}"
  sed "s|\$|$tab${names[$i]}|" "$work/selected.$i" >>"$work/selected"
  LC_ALL=C comm -23 "$work/all.$i" "$work/selected.$i" | sed "s|\$|$tab${names[$i]}|" >>"$work/left_out"
  echo "${names[$i]} (${layouts[$i]}): $(wc -l <"$work/selected.$i") checks"
done

# A name in two tables: the same source, or a header that registers checks,
# compiled into two targets.
LC_ALL=C sort -t "$tab" -k1,1 -k2,2 "$work/selected" | awk -F '\t' '
  $1 == name { line = line ", " $2; count++; next }
  { if (count > 1) print line; name = $1; line = $1 " runs in two targets: " $2; count = 1 }
  END { if (count > 1) print line }' >"$work/twice"
if [ -s "$work/twice" ]; then
  cat "$work/twice" >&2
  status=1
fi
# A name the arguments leave out runs nowhere.
if [ -s "$work/left_out" ]; then
  awk -F '\t' '{ print $1 " runs in no target (the arguments of " $2 " leave it out)" }' \
    "$work/left_out" >&2
  status=1
fi
[ $status -ne 0 ] || echo "every check runs in exactly one target"
exit $status

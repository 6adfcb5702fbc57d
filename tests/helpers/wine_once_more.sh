#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs the command given
# (wine, the program, its arguments) and passes its output through.
#   wine_once_more.sh wine PROGRAM [ARGUMENT...]
# Rarely, under load, Wine ends a program within a fraction of a second and
# before it prints anything, and the next run goes well. A test program
# prints before its first test, so such an end (no output at all, a status
# other than 0, within a second) means no test ran: the program is run once
# more, with a line that says so. An end with output, a failed test's among
# them, and a second such end count as they are.
set -uo pipefail

# The longest such an end takes, in microseconds.
readonly flake_limit_us=1000000

now_us() { echo "${EPOCHREALTIME/./}"; }

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

start=$(now_us)
# Each stream through a tee of its own, so that both stay apart and pass as
# they come; the tees stand in pipelines, which bash waits for to the end.
( "$@" 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; exit "${PIPESTATUS[0]}" ) 3>&1 | tee "$out"
status=${PIPESTATUS[0]}
took=$(($(now_us) - start))

if ((status == 0 || took >= flake_limit_us)) || [[ -s $out || -s $err ]]; then
  exit "$status"
fi
echo "${0##*/}: $* ended with status $status after $((took / 1000)) ms and printed nothing, so no test ran (a start-up failure of Wine): running it once more" >&2
rm -f "$out" "$err"
trap - EXIT
exec "$@"

#!/usr/bin/env bash
# The Windows program's console, end to end under Wine: a fatal line, and the
# lines of the files dropped onto the program, are followed by "Press any key
# to close" and a wait only when the console is the program's alone (Windows
# gives a program dropped onto its icon a console of its own; Wine does so for
# a program started on a terminal). There one key press closes it; with
# standard input a pipe, a line does. In a console shared with a shell it ends
# at once. With standard error redirected there is no console to own; the
# Windows suite covers that.
#   console_owner.sh QUILLMERE_EXE PNG_FILE
set -euo pipefail
exe=$1
png=$2
if ! command -v script >/dev/null; then
  echo "no script(1) to give the program a terminal" >&2
  exit 77
fi
# A project that does not exist: the program's first line is fatal.
missing='Z:\nonexistent\quillmere-console-test'
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The terminal's text without its control sequences and carriage returns.
clean() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A copy of the image, dropped onto the program as Explorer passes it.
cp "$png" "$tmp/dropped.png"
dropped="Z:${tmp//\//\\}\\dropped.png"

# Alone in its console: the lines, the prompt, no end before the input, then
# the end after it. The input goes through a FIFO, so that the test decides
# when it arrives: into the terminal, where the console takes it as keys
# (Wine's terminal console hands them over only after a delay of its own, up
# to about ten seconds), or onto the program's standard input.
#   alone_until INPUT_TO TEXT ARGUMENT LINES STATUS
# INPUT_TO is "console" or "stdin"; LINES what the program prints before the
# prompt's blank line.
alone_until() {
  local to=$1 input=$2 arg=$3 lines=$4 status=$5 command text= line end=
  rm -f "$tmp/input"
  mkfifo "$tmp/input"
  command="wine $(printf %q "$exe") $(printf %q "$arg")"
  if [ "$to" = stdin ]; then
    coproc RUN { script -qec "$command <$(printf %q "$tmp/input"); echo status=\$?" /dev/null </dev/null; }
  else
    coproc RUN { script -qec "$command; echo status=\$?" /dev/null <"$tmp/input"; }
  fi
  # Bash unsets RUN_PID once the coprocess has ended, which it may have by
  # the time the test waits for it.
  local run_pid=$RUN_PID
  exec 3>"$tmp/input"
  while [[ $text != *"Press any key to close"* ]]; do
    IFS= read -r -t 20 line <&"${RUN[0]}" || fail "$to: no prompt; the program wrote: $text"
    text+=$(clean <<<"$line")$'\n'
  done
  [ "$text" = "$lines"$'\n\nPress any key to close\n' ] || fail "$to: unexpected text: $text"
  if IFS= read -r -t 1 line <&"${RUN[0]}" && [ -n "$(clean <<<"$line")" ]; then
    fail "$to: the program did not wait: $(clean <<<"$line")"
  fi
  printf '%s' "$input" >&3
  while [ -z "$end" ]; do
    IFS= read -r -t 30 line <&"${RUN[0]}" || fail "$to: the program did not end after $(printf %q "$input")"
    end=$(clean <<<"$line")
  done
  [ "$end" = "status=$status" ] || fail "$to: unexpected end: $end"
  exec 3>&-
  wait "$run_pid" || true
}
# One key, not Enter.
alone_until console ' ' "$missing" 'File or folder does not exist.' 1
alone_until stdin $'\n' "$missing" 'File or folder does not exist.' 1
# A file dropped onto the program: converted, then the wait.
alone_until console ' ' "$dropped" "Converted file to 8-bit PNG: $dropped" 0
[ "$(head -c 26 "$tmp/dropped.png" | tail -c 1 | od -An -tu1 | tr -d ' ')" = 3 ] ||
  fail "the dropped file was not converted"

# Started by a shell in the same console: the fatal line, and the end at once.
winexe="Z:${exe//\//\\}"
out=$(timeout 20 script -qec "wine cmd /c $(printf %q "$winexe") '$missing'; echo status=\$?" /dev/null </dev/null | clean) ||
  fail "the program did not end by itself: $out"
[ "$out" = $'File or folder does not exist.\nstatus=1' ] || fail "unexpected text: $out"
cp "$png" "$tmp/dropped.png"
out=$(timeout 20 script -qec "wine cmd /c $(printf %q "$winexe") $(printf %q "$dropped"); echo status=\$?" /dev/null </dev/null | clean) ||
  fail "the program did not end by itself after the file: $out"
[ "$out" = "Converted file to 8-bit PNG: $dropped"$'\nstatus=0' ] || fail "unexpected text: $out"
echo "console ownership: ok"

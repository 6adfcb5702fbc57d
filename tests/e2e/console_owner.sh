#!/usr/bin/env bash
# The Windows program's console, end to end under Wine: a fatal line is
# followed by "Press any key to close" and a wait for a line only when the
# console is the program's alone (Windows gives a program dropped onto its
# icon a console of its own; Wine does so for a program started on a
# terminal). In a console shared with a shell it ends at once. With standard
# error redirected there is no console to own; the Windows suite covers that.
#   console_owner.sh QUILLMERE_EXE
set -euo pipefail
exe=$1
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

# Alone in its console. The awaited line comes through a FIFO on standard
# input, so that the test decides when it arrives (Wine's terminal console
# hands typed keys over only after a delay of its own).
mkfifo "$tmp/input"
coproc RUN { script -qec "wine $(printf %q "$exe") '$missing' <$(printf %q "$tmp/input"); echo status=\$?" /dev/null </dev/null; }
# Bash unsets RUN_PID once the coprocess has ended, which it may have by the
# time the test waits for it.
run_pid=$RUN_PID
exec 3>"$tmp/input"
text=
while [[ $text != *"Press any key to close"* ]]; do
  IFS= read -r -t 20 line <&"${RUN[0]}" || fail "no prompt; the program wrote: $text"
  text+=$(clean <<<"$line")$'\n'
done
[ "$text" = $'File or folder does not exist.\n\nPress any key to close\n' ] ||
  fail "unexpected text: $text"
if IFS= read -r -t 1 line <&"${RUN[0]}" && [ -n "$(clean <<<"$line")" ]; then
  fail "the program did not wait for a line: $(clean <<<"$line")"
fi
echo >&3
end=
while [ -z "$end" ]; do
  IFS= read -r -t 20 line <&"${RUN[0]}" || fail "the program did not end after the line"
  end=$(clean <<<"$line")
done
[ "$end" = status=1 ] || fail "unexpected end: $end"
exec 3>&-
wait "$run_pid" || true

# Started by a shell in the same console: the fatal line, and the end at once.
winexe="Z:${exe//\//\\}"
out=$(timeout 20 script -qec "wine cmd /c $(printf %q "$winexe") '$missing'; echo status=\$?" /dev/null </dev/null | clean) ||
  fail "the program did not end by itself: $out"
[ "$out" = $'File or folder does not exist.\nstatus=1' ] || fail "unexpected text: $out"
echo "console ownership: ok"

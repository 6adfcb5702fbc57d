#!/usr/bin/env bash
# Builds quillmere (build/release/cmd/quillmere/quillmere) and runs it with
# -fix on a copy of the sample game bundled in the repository (samples/game),
# so that the whole job can be seen on a clean clone. The copy goes into a
# new folder quillmere-sample.XXXXXX in the temporary folder ($TMPDIR, else
# /tmp) and is removed at the end.
#   scripts/run.sh          build, run, remove the copy
#   scripts/run.sh --keep   keep the copy, to look at the converted images
# Like every script here it is for Debian-family systems: what is missing is
# installed with apt-get (through sudo when not run as root).
set -euo pipefail
source "$(dirname "$0")/deps.sh"
show_help_if_asked "$0" "$@"
keep=false
case ${1:-} in
  "") ;;
  --keep) keep=true ;;
  *) echo "run.sh: unknown argument: $1 (--keep, --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
ensure_build_packages

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build build/release --target quillmere

game=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-sample.XXXXXX")
cp -r samples/game/. "$game/"
if $keep; then
  echo "Sample game copied to $game (kept); running: quillmere -fix $game"
else
  # Removed however the run ends.
  trap 'rm -rf "$game"' EXIT
  echo "Sample game copied to $game (removed at the end; --keep keeps it); running: quillmere -fix $game"
fi
build/release/cmd/quillmere/quillmere -fix "$game"

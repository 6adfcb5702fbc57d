#!/usr/bin/env bash
# Builds quillmere and runs it on a copy of the sample game bundled in the
# repository, so that the whole job can be seen on a clean clone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_build_packages

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build build/release --target quillmere

game=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-sample.XXXXXX")
cp -r samples/game/. "$game/"
echo "Sample game copied to $game; running: quillmere -fix $game"
build/release/cmd/quillmere/quillmere -fix "$game"

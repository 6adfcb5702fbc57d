#!/usr/bin/env bash
# Builds the conversion fuzzer with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds
# (default 60) on a seed corpus of the PngSuite files and the tests'
# hand-built cases (written into seeds/ of the build folder by
# quillmere_make_fuzz_seeds, which the build runs), with a dictionary of chunk
# names and header bytes. Exits non-zero on any finding; the crashing input is
# kept in findings/ of the build folder (build/fuzz, or $FUZZ_BUILD), the log
# in fuzz.log beside it.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/deps.sh"
show_help_if_asked "$0" "$@"
cd "$(dirname "$0")/.."
ensure_build_packages
ensure_packages clang libclang-rt-14-dev libgtest-dev

seconds=${1:-60}
# A long run can go to a folder of its own while short ones go on.
out=${FUZZ_BUILD:-build/fuzz}
# The tests are configured for their seed generator, not built.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=ON >/dev/null
cmake --build "$out" --target convert_fuzz fuzz_seeds

corpus=$out/corpus
rm -rf "$out"/findings
mkdir -p "$corpus" "$out"/findings
cp tests/data/pngsuite/*.png "$corpus/"
cp "$out"/seeds/* "$corpus/"

# Fork mode with several jobs uses the cores; -rss_limit_mb guards memory.
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
status=0
"$out"/fuzz/convert_fuzz "$corpus" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=65536 -fork="$jobs" -ignore_crashes=0 \
  -dict=fuzz/png.dict -artifact_prefix="$out"/findings/ -print_final_stats=1 >"$out"/fuzz.log 2>&1 || status=$?
tail -n 20 "$out"/fuzz.log
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$out"/findings)" ]; then
  echo "fuzzing found a problem; inputs in $out/findings/" >&2
  exit 1
fi
echo "fuzzing: no finding in ${seconds}s"

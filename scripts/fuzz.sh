#!/usr/bin/env bash
# Builds the conversion fuzzer with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given number of seconds
# (default 60) on a seed corpus of the PngSuite files and our hand-built
# cases. Exits non-zero on any finding; the crashing input is kept in
# build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_build_packages
ensure_packages clang libclang-rt-14-dev

seconds=${1:-60}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build build/fuzz --target convert_fuzz

corpus=build/fuzz/corpus
rm -rf build/fuzz/findings
mkdir -p "$corpus" build/fuzz/findings
cp tests/data/pngsuite/*.png "$corpus/"
if [ -d fuzz/seeds ]; then cp fuzz/seeds/* "$corpus/"; fi

# Fork mode with several jobs uses the cores; -rss_limit_mb guards memory.
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
status=0
build/fuzz/fuzz/convert_fuzz "$corpus" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=65536 -fork="$jobs" -ignore_crashes=0 \
  -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 >build/fuzz/fuzz.log 2>&1 || status=$?
tail -n 20 build/fuzz/fuzz.log
if [ "$status" -ne 0 ] || [ -n "$(ls -A build/fuzz/findings)" ]; then
  echo "fuzzing found a problem; inputs in build/fuzz/findings/" >&2
  exit 1
fi
echo "fuzzing: no finding in ${seconds}s"

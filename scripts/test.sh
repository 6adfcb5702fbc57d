#!/usr/bin/env bash
# Checks the house format, then builds and runs every test suite: native, under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine, and a minute of
# fuzzing. Exits non-zero when any test fails. Name legs to run only those: scripts/test.sh windows.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_build_packages
ensure_packages libgtest-dev googletest libbenchmark-dev libpng-dev

jobs=${JOBS:-$(nproc)}
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(format native sanitize windows fuzz)

# Every C++ file of the tree in the house style (.clang-format).
format_leg() {
  echo "=== format"
  ensure_packages clang-format
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror
}

build_and_test() {
  local dir=$1
  shift
  echo "=== $dir"
  cmake -S . -B "$dir" -G Ninja -DQUILLMERE_WERROR=ON -DQUILLMERE_BENCH=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The Windows program and its tests, cross-built with mingw-w64 and run under
# Wine in a prefix of their own, made fresh for each run.
windows_leg() {
  local start=$SECONDS
  echo "=== build/windows"
  ensure_packages wine wine64 libltdl7
  JOBS=$jobs scripts/build-windows.sh --tests -DQUILLMERE_WERROR=ON
  # Wine's own notes go to standard error, where the program logs; non-ASCII
  # arguments arrive intact only under a UTF-8 locale.
  export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all LANG=C.UTF-8
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # One server for the whole run: without it every test process starts and
  # stops its own, 2.6 s each instead of 0.04 s.
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wine wineboot -i >/dev/null 2>&1
  ctest --test-dir build/windows --output-on-failure -j "$jobs"
  wineserver -k
  trap - EXIT
  echo "=== build/windows took $((SECONDS - start)) s"
}

for leg in "${legs[@]}"; do
  case $leg in
    format) format_leg ;;
    native) build_and_test build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    sanitize) build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON ;;
    windows) windows_leg ;;
    # About a minute of fuzzing the conversion on every run.
    fuzz) scripts/fuzz.sh "${FUZZ_SECONDS:-60}" ;;
    *) echo "unknown leg: $leg (format, native, sanitize, windows, fuzz)" >&2; exit 2 ;;
  esac
done

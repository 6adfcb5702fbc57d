#!/usr/bin/env bash
# Checks the house format, then builds and runs every test suite: native, under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine, and a minute of
# fuzzing. Exits non-zero when any test fails.
#   scripts/test.sh                  every leg: format native sanitize windows fuzz
#   scripts/test.sh native           only the legs named (format, native, sanitize, windows, fuzz)
#   JOBS=6 scripts/test.sh native    at most six compiles and tests at once (default: one a core)
# Each leg builds in a folder of its own: build/native, build/sanitize,
# build/windows (with its Wine prefix), build/fuzz. From empty folders all legs
# take about five and a half minutes at JOBS=6 on 15 cores and 1.6 GB of disk,
# 695 MB of it the Wine prefix.
# For Debian-family systems: what is missing is installed with apt-get
# (through sudo when not run as root).
set -euo pipefail
source "$(dirname "$0")/deps.sh"
show_help_if_asked "$0" "$@"
cd "$(dirname "$0")/.."
ensure_build_packages
ensure_packages libgtest-dev googletest libbenchmark-dev libpng-dev

jobs=${JOBS:-$(nproc)}
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(format native sanitize windows fuzz)

# Every C++ file of the tree in the house style (.clang-format), and the
# platform layer's includes running one way.
format_leg() {
  echo "=== format"
  ensure_packages clang-format
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror
  platform_includes_check
}

# No file under cmd/quillmere/platform/ includes a header of the front end
# (cmd/quillmere/ outside platform/): the platform layer may include its own
# headers, the library's public ones and the system's, never back. An include
# is looked up beside the including file and in cmd/quillmere/, the include
# folder the two share.
platform_includes_check() {
  local front=cmd/quillmere found=0 file name dir target
  while IFS= read -r -d '' file; do
    while IFS= read -r name; do
      for dir in "$(dirname "$file")" "$front"; do
        target=$(realpath -m --relative-to=. "$dir/$name")
        if [[ -f $target && $target == "$front"/* && $target != "$front"/platform/* ]]; then
          echo "$file includes $name, a header of the front end ($target)" >&2
          found=1
        fi
      done
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' "$file")
  done < <(git ls-files -z --cached --others --exclude-standard "$front/platform")
  return $found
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
# Wine in a prefix of their own, made fresh for each run. A test program that
# Wine ends at its start, silently, runs once more, with a line that says so
# (tests/helpers/wine_once_more.sh, CTest's emulator in that build).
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

#!/usr/bin/env bash
# Cross-builds the static 64-bit Windows program with mingw-w64:
#   scripts/build-windows.sh            build/windows/cmd/quillmere/quillmere.exe alone
#   scripts/build-windows.sh --tests    the test programs too (scripts/test.sh runs them under Wine)
# Further arguments go to cmake's configure step.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
show_help_if_asked "$0" "$@"
cd "$(dirname "$0")/.."
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev

tests=OFF
target=(--target quillmere)
if [ "${1:-}" = "--tests" ]; then
  shift
  tests=ON
  target=()
  ensure_packages googletest  # GoogleTest's sources, built for the target
fi

dir=build/windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=$tests -DQUILLMERE_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${target[@]}"

exe=$dir/cmd/quillmere/quillmere.exe
check_windows_dlls "$exe"
# Its manifest (long paths, supported Windows versions, asInvoker) is embedded.
if ! x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | grep -q longPathAware; then
  echo "$exe carries no application manifest" >&2
  exit 1
fi
echo "Built $exe"

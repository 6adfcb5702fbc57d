#!/usr/bin/env bash
# Cross-builds the static 64-bit Windows program with mingw-w64:
#   scripts/build-windows.sh            build/windows/cmd/quillmere/quillmere.exe alone
#   scripts/build-windows.sh --tests    the test programs too (scripts/test.sh runs them under Wine)
# Further arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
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

# The .exe must run from wherever a user drops it: no DLL beyond Windows' own.
exe=$dir/cmd/quillmere/quillmere.exe
foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
  grep -viE '^(kernel32|msvcrt|shell32|user32|advapi32|ws2_32|ntdll)\.dll$' || true)
if [ -n "$foreign" ]; then
  echo "$exe needs DLLs that Windows does not ship: $foreign" >&2
  exit 1
fi
# Its manifest (long paths, supported Windows versions, asInvoker) is embedded.
if ! x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | grep -q longPathAware; then
  echo "$exe carries no application manifest" >&2
  exit 1
fi
echo "Built $exe"

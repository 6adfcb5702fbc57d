#!/usr/bin/env bash
# Builds the release from the checked-out commit into dist/:
#   quillmere-VERSION-windows-x64.zip      quillmere.exe, README.txt (the guide for
#                                          Windows users), LICENSE.txt, THIRD-PARTY-NOTICES.txt
#   quillmere-VERSION-linux-x86_64.tar.gz  quillmere-VERSION-linux-x86_64/: quillmere,
#                                          README.txt (the guide for Linux users), README.md,
#                                          LICENSE, THIRD-PARTY-NOTICES
#   SHA256SUMS                             the checksums of both
# VERSION is project()'s in CMakeLists.txt. It needs a git checkout, whose
# last commit gives the time stamps (or SOURCE_DATE_EPOCH set to the
# release's time). The same commit gives the same bytes in any folder and at
# any time: every time stamp is the commit's, rounded up to an even second
# as a zip stores it, the builds (QUILLMERE_PACKAGE, in cmake/package.cmake)
# keep folders and clocks out of the programs, and the archives list their
# members in a fixed order with fixed modes and owners.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
show_help_if_asked "$0" "$@"
cd "$(dirname "$0")/.."
ensure_build_packages
ensure_packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev python3 zip
umask 022
export TZ=UTC LC_ALL=C

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "package.sh: not in a git checkout; set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
# A zip holds times in steps of two seconds, and zip rounds an odd second up;
# the tarball's members get the very same time.
stamp=$(((SOURCE_DATE_EPOCH + 1) / 2 * 2))
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "package.sh: warning: the work tree has uncommitted changes; the archives are not" \
    "those of commit $(git rev-parse --short HEAD)" >&2
fi

# The notices must name what this machine's toolchain links in.
if ! python3 scripts/notices.py | cmp -s - THIRD-PARTY-NOTICES; then
  echo "package.sh: the installed libraries' terms differ from THIRD-PARTY-NOTICES;" \
    "review the output of scripts/notices.py and commit it as THIRD-PARTY-NOTICES" >&2
  exit 1
fi

# Both programs at once, each in its own folder: the two builds are small,
# and each waits on a few long compiles. --fresh drops any cached setting a
# hand-run configure left behind; ninja still reuses objects whose command
# did not change.
jobs=${JOBS:-$(nproc)}
build() {
  local dir=$1
  shift
  {
    cmake --fresh -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_PACKAGE=ON \
      -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF "$@" &&
      cmake --build "$dir" -j "$jobs" --target quillmere
  } >"$dir.log" 2>&1 || {
    cat "$dir.log" >&2
    echo "package.sh: the build in $dir failed" >&2
    return 1
  }
}
mkdir -p build
echo "Building build/package-linux and build/package-windows"
build build/package-linux &
linux_build=$!
build build/package-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake &
windows_build=$!
status=0
wait $linux_build || status=1
wait $windows_build || status=1
[ $status -eq 0 ] || exit 1

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-linux/CMakeCache.txt)
exe=build/package-windows/cmd/quillmere/quillmere.exe
bin=build/package-linux/cmd/quillmere/quillmere

# What the programs need on a user's machine, and what they must not carry.
check_windows_dlls "$exe"
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
foreign=$(grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2' <<<"$needed" || true)
if [ -n "$foreign" ]; then
  echo "$bin needs libraries beyond the C library: $foreign" >&2
  exit 1
fi
pe_header=$(x86_64-w64-mingw32-objdump -p "$exe")
if ! grep -q '^Time/Date\s*Thu Jan  1 00:00:00 1970$' <<<"$pe_header"; then
  echo "$exe carries a link time in its PE header" >&2
  exit 1
fi
for program in "$exe" "$bin"; do
  if grep -qF "$PWD" "$program"; then
    echo "$program names the folder it was built in ($PWD)" >&2
    exit 1
  fi
done

stage=build/package-stage
windows=quillmere-$version-windows-x64
linux=quillmere-$version-linux-x86_64
rm -rf "$stage"
mkdir -p "$stage/$windows" "$stage/$linux" dist

# Text for Windows with Windows line ends.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1"; }
install -m 0755 "$exe" "$stage/$windows/quillmere.exe"
sed "s/@VERSION@/$version/g" packaging/README-windows.txt | crlf /dev/stdin >"$stage/$windows/README.txt"
crlf LICENSE >"$stage/$windows/LICENSE.txt"
crlf THIRD-PARTY-NOTICES >"$stage/$windows/THIRD-PARTY-NOTICES.txt"
install -m 0755 "$bin" "$stage/$linux/quillmere"
sed "s/@VERSION@/$version/g" packaging/README-linux.txt >"$stage/$linux/README.txt"
install -m 0644 README.md LICENSE THIRD-PARTY-NOTICES "$stage/$linux/"
chmod 0644 "$stage/$windows"/*.txt "$stage/$linux/README.txt"
touch --no-dereference --date="@$stamp" "$stage/$windows"/* "$stage/$linux"/* "$stage/$linux"

# zip stores each member's time in local time, here UTC; -X leaves out the
# owners and the extra time fields; the members in the order given, no folders.
rm -f "dist/$windows.zip" "dist/$linux.tar.gz" dist/SHA256SUMS
dist=$PWD/dist
(cd "$stage/$windows" &&
  zip -q -X -D -9 "$dist/$windows.zip" quillmere.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
# gzip -n: no name or time in the gzip header.
tar --sort=name --format=gnu --mtime="@$stamp" --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX -C "$stage" -cf - "$linux" | gzip -9 -n >"dist/$linux.tar.gz"
(cd dist && sha256sum "$windows.zip" "$linux.tar.gz" >SHA256SUMS)

echo "quillmere $version, commit $(git rev-parse --short HEAD 2>/dev/null || echo '?'), time stamp $stamp:"
(cd dist && ls -l "$windows.zip" "$linux.tar.gz" SHA256SUMS && cat SHA256SUMS)

# Sourced by the build scripts: prints a script's help, installs Debian
# packages that are missing, and checks what a built program needs from the
# machine it runs on.

# Prints the script's opening comment, its help, and ends the script, when
# its first argument is -h or --help.
#   show_help_if_asked "$0" "$@"
show_help_if_asked() {
  case ${2:-} in
    -h | --help)
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"
      exit 0
      ;;
  esac
}

ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What a native build needs.
ensure_build_packages() {
  ensure_packages cmake ninja-build g++ make pkg-config zlib1g-dev libdeflate-dev
}

# A deb-src entry for the Debian release this machine runs, so that apt-get
# source finds the release's source packages; added once, beside the
# machine's own entries, unless it has one already.
ensure_deb_src() {
  apt-cache showsrc libdeflate 2>/dev/null | grep -q '^Package: libdeflate$' && return 0
  local release
  release=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}")
  if [ -z "$release" ]; then
    echo "The Windows build takes libdeflate's source from Debian; this machine runs no Debian release" >&2
    return 1
  fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Adding a deb-src entry for Debian $release: /etc/apt/sources.list.d/quillmere-deb-src.sources" >&2
  $sudo tee /etc/apt/sources.list.d/quillmere-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
}

# Debian ships no mingw-w64 build of libdeflate, so the Windows program is
# linked with one made from the source package of the very version that
# libdeflate-dev installs here, unpacked by apt-get source into
# build/libdeflate-source once. Prints the folder of the source tree.
libdeflate_source() {
  ensure_packages libdeflate-dev dpkg-dev
  local version upstream root dir
  version=$(dpkg-query -W -f='${source:Version}' libdeflate-dev)
  upstream=${version#*:}
  upstream=${upstream%-*}
  root=build/libdeflate-source
  dir=$root/libdeflate-$upstream
  if [ ! -f "$dir/libdeflate.h" ] || [ "$(cat "$root/version" 2>/dev/null)" != "$version" ]; then
    ensure_deb_src
    rm -rf "$root"
    mkdir -p "$root"
    # Unpacked and patched by dpkg-source, as Debian builds it.
    (cd "$root" && apt-get source -qq "libdeflate=$version") >&2
    echo "$version" >"$root/version"
  fi
  echo "$PWD/$dir"
}

# The .exe must run from wherever a user drops it: no DLL beyond Windows' own.
check_windows_dlls() {
  local exe=$1 foreign
  foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|shell32|user32|advapi32|ws2_32|ntdll)\.dll$' || true)
  if [ -n "$foreign" ]; then
    echo "$exe needs DLLs that Windows does not ship: $foreign" >&2
    return 1
  fi
}

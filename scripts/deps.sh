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
  ensure_packages cmake ninja-build g++ make pkg-config zlib1g-dev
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

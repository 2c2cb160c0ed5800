#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get as root: those
# the named suites need (scripts/test-all.sh passes the suites it runs), or,
# with no argument, those of every suite. Any argument that is not a suite
# is taken as a package name (bench/run.sh names its own).
#
#   bash scripts/install-deps.sh [SUITE|PACKAGE...]
#
# The suites are those `bash scripts/test-all.sh --list` shows; each has one
# line in `needs` below.
set -euo pipefail

# The one list of packages: what each suite needs.
# The Linux build: the compiler, zlib and GoogleTest (tests are configured
# in every build that has them).
build="cmake g++ zlib1g-dev googletest"
# The zip readers and writers the tests check the archives against: Info-ZIP,
# Python's zipfile, 7-Zip (p7zip-full) and libarchive's bsdtar
# (libarchive-tools).
zip_tools="zip unzip python3 p7zip-full libarchive-tools"
# Wine, and an X server with tools to drive and capture a console window
# (xwd from x11-apps, convert from imagemagick).
wine_tools="wine wine64 xvfb xdotool x11-apps imagemagick"
declare -A needs=(
  # clang-tidy reads the compile commands of the dev preset.
  [lint]="$build clang-format clang-tidy cppcheck"
  # strace for the fault-injection and durability tests.
  [dev]="$build $zip_tools strace"
  [asan]="$build $zip_tools"
  # The release build and the Debian package: dpkg-shlibdeps (dpkg-dev)
  # for its Depends, lintian to check it, man (man-db) to render its manual
  # page; dpkg-deb and readelf come with dpkg and g++.
  [deb]="$build dpkg-dev lintian man-db"
  # The Windows build, its tests under Wine (the host's zip, unzip and
  # python3 through it) and the console window.
  [mingw]="$build g++-mingw-w64-x86-64 libz-mingw-w64-dev $zip_tools $wine_tools"
  # clang's libFuzzer; the fuzz preset builds no tests.
  [fuzz]="cmake clang zlib1g-dev libclang-rt-14-dev"
)
names=("$@")
if ((${#names[@]} == 0)); then
  names=("${!needs[@]}")
fi
packages=()
for name in "${names[@]}"; do
  if [[ -v "needs[$name]" ]]; then
    read -r -a listed <<<"${needs[$name]}"
    packages+=("${listed[@]}")
  else
    packages+=("$name")
  fi
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt or dpkg run to end rather than failing at once.
apt-get update -q -o DPkg::Lock::Timeout=600
apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}" < /dev/null

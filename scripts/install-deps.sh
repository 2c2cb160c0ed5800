#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get as root: by
# default those the build and every test need (scripts/test-all.sh runs this
# first), otherwise the packages named on the command line.
#
#   bash scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  # The build: compilers for Linux and Windows, zlib for both, GoogleTest.
  cmake g++ zlib1g-dev googletest
  g++-mingw-w64-x86-64 libz-mingw-w64-dev
  # The tests: zip readers and writers to check the archives against,
  # strace for the fault-injection test.
  zip unzip python3 p7zip-full libarchive-tools strace
  # The Windows tests: Wine, and an X server with tools to drive and capture
  # the console window (xwd from x11-apps, convert from imagemagick).
  wine wine64 xvfb xdotool x11-apps imagemagick
  # The Debian package: dpkg-shlibdeps (dpkg-dev) for its Depends, lintian
  # to check it, man (man-db) to render its manual page.
  dpkg-dev lintian man-db
  # Static checks and the fuzzers (clang's libFuzzer).
  clang clang-format clang-tidy cppcheck libclang-rt-14-dev
)
if (($# > 0)); then
  packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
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

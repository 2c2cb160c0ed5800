#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get as root: those
# the named suites need (scripts/test-all.sh passes the suites it runs), or,
# with no argument, those of every suite. Any argument that is not a suite
# is taken as a package name (bench/run.sh names its own).
#
#   bash scripts/install-deps.sh [SUITE|PACKAGE...]
#
# The suites are those `bash scripts/test-all.sh --list` shows; each has one
# line in `needs` below. The mingw suite needs one file more: the source of
# the zip.exe its tests run (tests/info_zip_source.txt), fetched below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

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
  # The Windows build, its tests under Wine (the host's unzip and python3
  # through it) and the console window; make builds Info-ZIP's zip.exe.
  [mingw]="$build make g++-mingw-w64-x86-64 libz-mingw-w64-dev $zip_tools $wine_tools"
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

# Info-ZIP's original tarball, from the distribution's source package of
# zip, into the checkout: apt-get source with a deb-src copy of the system's
# own entries, in a directory of its own, so the system's apt configuration
# and lists stay as they are. apt-get may fail on the package's other files
# (a Debian diff no longer on the mirror): what counts is the tarball and
# its SHA-256.
fetch_zip_source() {
  local INFO_ZIP_PACKAGE INFO_ZIP_TARBALL INFO_ZIP_SHA256 INFO_ZIP_DIRECTORY
  # shellcheck source=../tests/info_zip_source.txt
  source "$root/tests/info_zip_source.txt"
  local directory="$root/$INFO_ZIP_DIRECTORY"
  local tarball="$directory/$INFO_ZIP_TARBALL"
  local sum="$INFO_ZIP_SHA256  $INFO_ZIP_TARBALL"
  if [[ -f $tarball ]] && (cd "$directory" && sha256sum --check --status <<<"$sum"); then
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: $tarball is missing (run as root to fetch it)" >&2
    return 1
  fi
  local work file
  work=$(mktemp -d)
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" \
    "$work/download"
  # The system's entries in both of apt's forms, each made a deb-src entry.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$work/parts/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" \
      >"$work/parts/$(basename "$file" .list).list"
  done
  local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null
    -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
  echo "install-deps: fetching $INFO_ZIP_TARBALL (source package $INFO_ZIP_PACKAGE)"
  if ! "${apt[@]}" update >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "install-deps: cannot fetch $INFO_ZIP_TARBALL: apt-get update of the deb-src entries failed" >&2
    rm -rf "$work"
    return 1
  fi
  (cd "$work/download" && "${apt[@]}" source --download-only "$INFO_ZIP_PACKAGE") \
    >>"$work/log" 2>&1 || true
  if ! [[ -f $work/download/$INFO_ZIP_TARBALL ]] ||
    ! (cd "$work/download" && sha256sum --check --status <<<"$sum"); then
    cat "$work/log" >&2
    echo "install-deps: cannot fetch $INFO_ZIP_TARBALL with SHA-256 $INFO_ZIP_SHA256 from source package $INFO_ZIP_PACKAGE" >&2
    rm -rf "$work"
    return 1
  fi
  mkdir -p "$directory"
  mv "$work/download/$INFO_ZIP_TARBALL" "$tarball"
  rm -rf "$work"
  echo "install-deps: $tarball"
}

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Waits for another apt or dpkg run to end rather than failing at once.
  apt-get update -q -o DPkg::Lock::Timeout=600
  apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}" < /dev/null
fi
if [[ " ${names[*]} " == *" mingw "* ]]; then
  fetch_zip_source
fi

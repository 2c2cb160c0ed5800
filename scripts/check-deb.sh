#!/usr/bin/env bash
# Builds the deb preset, makes the Debian package with cpack in a directory of
# its own and checks it: its files (the program, the manual page, the README
# and the documents it links to, the copyright and the changelog) and their
# contents, no link among the documents leading nowhere, the control fields
# (Section utils, Depends computed from the binary with zlib1g among them,
# Recommends zip, the version of the CMake project), the program linked
# against the system's zlib, that the packaged program starts and reports
# that version, that man renders the page, and that lintian finds no error or
# warning. Then it builds the release preset and checks that its program, the
# portable one, stays linked statically.
#
#   bash scripts/check-deb.sh [BUILD_DIR]     # BUILD_DIR: build/deb
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build/deb}"
[[ $build == /* ]] || build="$root/$build"

# The informational lintian tags the package keeps; any other tag fails.
# - binary-has-unneeded-section: CPack strips with a plain strip, which keeps
#   the .comment section that the C runtime's start files bring (one line
#   naming the GCC version).
# - hardening-no-fortify-functions: the program is compiled with
#   _FORTIFY_SOURCE=2, but the memcpy, memmove and strlen it calls work on
#   buffers whose size the compiler cannot know (std::string, std::vector), so
#   there is nothing there to fortify.
kept_info_tags=" binary-has-unneeded-section hardening-no-fortify-functions "

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

cmake --preset deb -B "$build" > /dev/null ||
  fail "configuring the deb preset in $build failed"
cmake --build "$build" --parallel 2 ||
  fail "building the deb preset in $build failed"

# The version is written once, in project() of CMakeLists.txt.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] ||
  fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"

work="$build/deb-check"
rm -rf "$work"
mkdir -p "$work/root" "$work/run"
if ! output=$(cd "$build" &&
    cpack -G DEB --config CPackConfig.cmake -B "$work" 2>&1); then
  fail "cpack -G DEB failed: $output"
fi
mapfile -t packages < <(find "$work" -maxdepth 1 -name '*.deb')
((${#packages[@]} == 1)) ||
  fail "cpack made ${#packages[@]} .deb files in $work, not one"
package="${packages[0]}"
echo "check-deb: made $package"

# Mode and path of each entry; dpkg-deb -c lists them as tar tv does.
listing=$(dpkg-deb -c "$package" | awk '{ print $1, $6 }' | sort -k 2) ||
  fail "dpkg-deb -c $package failed"
expected="drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/tarvelin
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/tarvelin/
-rw-r--r-- ./usr/share/doc/tarvelin/CONTRIBUTING.md
-rw-r--r-- ./usr/share/doc/tarvelin/README.md
drwxr-xr-x ./usr/share/doc/tarvelin/bench/
-rw-r--r-- ./usr/share/doc/tarvelin/bench/README.md
-rw-r--r-- ./usr/share/doc/tarvelin/changelog.gz
-rw-r--r-- ./usr/share/doc/tarvelin/copyright
drwxr-xr-x ./usr/share/doc/tarvelin/doc/
-rw-r--r-- ./usr/share/doc/tarvelin/doc/behaviour.md
-rw-r--r-- ./usr/share/doc/tarvelin/doc/packages.md
-rw-r--r-- ./usr/share/doc/tarvelin/doc/testing.md
-rw-r--r-- ./usr/share/doc/tarvelin/doc/windows.md
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/tarvelin.1.gz"
[[ $listing == "$expected" ]] ||
  fail "$package holds, by mode and path:"$'\n'"$listing"$'\n'"not:"$'\n'"$expected"

field() {
  dpkg-deb -f "$package" "$1" || fail "dpkg-deb -f $package $1 failed"
}
for check in "Package=tarvelin" "Version=$version" "Section=utils" \
    "Recommends=zip" "Pre-Depends="; do
  name="${check%%=*}"
  want="${check#*=}"
  got=$(field "$name")
  [[ $got == "$want" ]] ||
    fail "$package: $name is \"$got\", not \"$want\""
done
# Depends comes from the libraries the program needs (dpkg-shlibdeps).
depends=$(field Depends)
for needed in libc6 zlib1g; do
  [[ ", $depends" == *", $needed "* ]] ||
    fail "$package: Depends is \"$depends\", without $needed"
done

dpkg-deb -x "$package" "$work/root" || fail "dpkg-deb -x $package failed"
doc="$work/root/usr/share/doc/tarvelin"
manual="$work/root/usr/share/man/man1/tarvelin.1.gz"
cmp -s README.md "$doc/README.md" ||
  fail "the README.md in $package is not the project's"
cmp -s doc/copyright "$doc/copyright" ||
  fail "the copyright in $package is not doc/copyright"
# The documents the README links to are there, and so is every file they
# link to in turn.
cmake -DDIR="$doc" -P cmake/check_links.cmake > /dev/null ||
  fail "a link in the documents of $package leads nowhere"
cmp -s doc/changelog <(gzip -dc "$doc/changelog.gz") ||
  fail "the changelog.gz in $package is not doc/changelog"
cmp -s doc/tarvelin.1 <(gzip -dc "$manual") ||
  fail "the tarvelin.1.gz in $package is not doc/tarvelin.1"
# The newest changelog entry and the manual page name the package's version,
# so a new version without them fails here.
changelog_version=$(sed -n '1s/^tarvelin (\([^)]*\)).*/\1/p' doc/changelog)
[[ $changelog_version == "$version" ]] ||
  fail "the newest entry of doc/changelog is for \"$changelog_version\", not \"$version\""
grep -q "^\.TH TARVELIN 1 \"[^\"]*\" \"tarvelin $version\"" doc/tarvelin.1 ||
  fail "the .TH line of doc/tarvelin.1 does not name tarvelin $version"

# man renders the page without a complaint from groff.
if ! page=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" 2> "$work/man.err") ||
    [[ -s $work/man.err ]]; then
  fail "man -l $manual failed: $(cat "$work/man.err")"
fi
grep -q '^NAME' <<<"$page" && grep -q '^EXIT STATUS' <<<"$page" ||
  fail "man -l $manual shows no NAME or EXIT STATUS section:"$'\n'"$page"

program="$work/root/usr/bin/tarvelin"
dynamic=$(readelf -d "$program") || fail "readelf -d $program failed"
grep -q '(NEEDED).*\[libz\.so\.1\]' <<<"$dynamic" ||
  fail "usr/bin/tarvelin in $package does not use the system's zlib:"$'\n'"$dynamic"

status=0
(cd "$work/run" && printf '0\n' | "$program" > out.txt 2> err.txt) ||
  status=$?
first_line=$(head -n 1 "$work/run/out.txt")
if ((status != 0)) || [[ $first_line != $'\tTarvelin 1.1' ]]; then
  fail "the packaged tarvelin did not start as it should: status $status," \
    "output: $(cat "$work/run/out.txt" "$work/run/err.txt")"
fi
reported=$("$program" --version) || fail "$program --version failed"
[[ $reported == "tarvelin $version" ]] ||
  fail "the packaged tarvelin --version says \"$reported\", not \"tarvelin $version\""

# Debian's own checker: no error, no warning, and no informational tag but
# those kept above. Run as root it says so on standard error and goes on.
lintian_status=0
report=$(lintian --display-info --fail-on error,warning "$package" 2> "$work/lintian.err") ||
  lintian_status=$?
if ((lintian_status != 0)); then
  fail "lintian $package failed (status $lintian_status):"$'\n'"$report"$'\n'"$(cat "$work/lintian.err")"
fi
unexpected=""
while read -r kind _ tag _; do
  [[ $kind == I: && $kept_info_tags == *" $tag "* ]] && continue
  unexpected+="$kind $tag"$'\n'
done < <(grep -E '^[EWIPX]: ' <<<"$report" || true)
[[ -z $unexpected ]] ||
  fail "lintian $package reports tags this script does not keep:"$'\n'"$report"
echo "check-deb: $(basename "$package") holds what it should, its program" \
  "starts, and lintian accepts it"

# The portable Linux program of the release preset stays one static file.
release="$root/build/release"
cmake --preset release > /dev/null ||
  fail "configuring the release preset in $release failed"
cmake --build --preset release ||
  fail "building the release preset in $release failed"
dynamic=$(readelf -d "$release/tarvelin") ||
  fail "readelf -d $release/tarvelin failed"
if grep -q '(NEEDED)' <<<"$dynamic"; then
  fail "$release/tarvelin needs shared libraries; the release preset's" \
    "program is linked statically"
fi
echo "check-deb: the release preset's tarvelin is linked statically"

#!/usr/bin/env bash
# Installs what the suites to run need (scripts/install-deps.sh), then
# builds Tarvelin and runs them, the quick ones first. A failing suite does
# not stop the run: every suite runs, a summary of them ends the output (a
# suite in which ctest skipped tests says how many), and the exit status is
# non-zero when any suite failed.
#
#   bash scripts/test-all.sh [SUITE...]     # default: every suite, in order
#   bash scripts/test-all.sh --list         # the suites, in order, and what each checks
#
# The one list of the suites is the `suites` array below.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# name, then what the suite checks; the commands are in run_suite below.
suites=(
  "lint|clang-format, whitespace, clang-tidy and cppcheck (scripts/lint.sh)"
  "dev|Linux build, unit and end-to-end tests (cmake --workflow --preset dev)"
  "asan|the same under AddressSanitizer and UndefinedBehaviorSanitizer (cmake --workflow --preset asan)"
  "deb|the Debian package (deb preset) with lintian, and the static release build (scripts/check-deb.sh)"
  "mingw|Windows build, its tests under Wine, the Windows package (cmake --workflow --preset mingw)"
  "fuzz|the dialogue and archive reader fuzzers, 60 s each (fuzz/run.sh 60)"
)

run_suite() {
  case $1 in
    lint) bash scripts/lint.sh ;;
    dev) cmake --workflow --preset dev ;;
    asan) cmake --workflow --preset asan ;;
    deb) bash scripts/check-deb.sh ;;
    mingw) cmake --workflow --preset mingw ;;
    fuzz) bash fuzz/run.sh 60 ;;
  esac
}

if [[ ${1-} == --list ]]; then
  for entry in "${suites[@]}"; do
    printf '%-6s %s\n' "${entry%%|*}" "${entry#*|}"
  done
  exit 0
fi

known_names=("${suites[@]%%|*}")
known=" ${known_names[*]} "
selected=()
for name in "$@"; do
  if [[ $known != *" $name "* ]]; then
    echo "test-all: unknown suite '$name'; the suites are:${known% }" >&2
    exit 2
  fi
  selected+=("$name")
done

if ((${#selected[@]} == 0)); then
  selected=("${known_names[@]}")
fi
if ! bash scripts/install-deps.sh "${selected[@]}"; then
  echo "test-all: installing the dependencies failed; no suite ran" >&2
  exit 1
fi

ran=()
passed=()
failed=()
seconds=()
skipped=()  # how many tests ctest skipped in each suite that ran
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for entry in "${suites[@]}"; do
  name=${entry%%|*}
  what=${entry#*|}
  if [[ " ${selected[*]} " != *" $name "* ]]; then
    continue
  fi
  echo
  echo "== $name: $what"
  start=$SECONDS
  run_suite "$name" 2>&1 | tee "$log"
  if ((PIPESTATUS[0] == 0)); then
    passed+=("$name")
    result=passed
  else
    failed+=("$name")
    result=FAILED
  fi
  # ctest lists each skipped test at the end: "  12 - Name (Skipped)".
  count=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
  ran+=("$name")
  seconds+=($((SECONDS - start)))
  skipped+=("$count")
  if ((count > 0)); then
    result+=", $count skipped"
  fi
  echo "== $name: $result"
done

echo
echo "== summary: ${#ran[@]} suites ran, ${#passed[@]} passed, ${#failed[@]} failed"
for i in "${!ran[@]}"; do
  name=${ran[$i]}
  if [[ " ${failed[*]} " == *" $name "* ]]; then
    result=FAILED
  else
    result=passed
  fi
  if ((skipped[i] > 0)); then
    result+=", ${skipped[$i]} skipped"
  fi
  printf '   %-18s %-6s %5d s\n' "$result" "$name" "${seconds[$i]}"
done
if ((${#failed[@]} > 0)); then
  echo "test-all: failed: ${failed[*]}" >&2
  exit 1
fi

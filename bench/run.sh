#!/usr/bin/env bash
# Measures Tarvelin against its floors with hyperfine, in a temporary
# directory, each pair fed the same way in one hyperfine run:
#   whole run:  printf '3 6 9\n' | tarvelin   vs  the same printf | zip alone
#               on the same staged maps/_loadout.gsc; the same without zip
#               (PATH without it) vs zip alone; and with zip updating a small
#               archive holding another entry vs zip alone updating it
#   early end:  printf '0\n' | tarvelin       vs  printf '0\n' | cat
#   big update: tarvelin without zip (PATH without zip) updating a 200 MB
#               archive of stored random entries  vs  zip -r alone updating a
#               fresh copy of the same archive with the same staged maps
#   big pack:   tarvelin without zip packing a maps of 200 MB of files (mostly
#               text, some random bytes)  vs  zip -r alone on the same maps
#   many entries: tarvelin updating an archive of 65,000 small stored entries,
#               without zip and with zip on PATH (the whole run: zip, the
#               check, the flush)  vs  zip -r alone updating the same archive
#   many files: tarvelin without zip packing a maps of 20,000 small files
#               vs  zip -r alone on the same maps
#   synced:     the whole run (with zip and without) and the big pairs again,
#               against zip followed by an fsync of the archive and its
#               directory (bench/zip_then_sync.c, which starts zip without a
#               shell): the durability Tarvelin gives and zip alone does not
# Every pair but the early end and the three small pairs against zip alone
# has each program's peak memory too.
# For the big pairs each program's peak resident memory is measured in one
# run of its own with /usr/bin/time (Debian package time), and every run
# starts from fresh copies written through to the disk (sync), so neither
# program waits for the other's or the copy's writes.
# Results go to build/bench/ (JSON and Markdown); the ratios of the mean times
# are printed at the end. RUNS and WARMUP override the defaults (100 and 5),
# BIG_RUNS and BIG_WARMUP those of the big pairs (10 and 1).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
runs="${RUNS:-100}"
warmup="${WARMUP:-5}"
big_runs="${BIG_RUNS:-10}"
big_warmup="${BIG_WARMUP:-1}"

# The release build, hyperfine, zip, unzip and python3 to check the runs, and
# GNU time for the peak memory.
bash scripts/install-deps.sh cmake g++ zlib1g-dev hyperfine zip unzip python3 \
  time

cmake --preset release > /dev/null
cmake --build --preset release
tarvelin="$root/build/release/tarvelin"
results="$root/build/bench"
mkdir -p "$results"
cc -O2 -Wall -Wextra -o "$results/zip_then_sync" bench/zip_then_sync.c
zip_then_sync="$results/zip_then_sync"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The script zip gets to pack, taken once from a real run's archive.
printf '3 6 9\n' | "$tarvelin" > /dev/null
mkdir staged
unzip -p sc_loadout.pk3 maps/_loadout.gsc > staged/_loadout.gsc
rm -f sc_loadout.pk3
script_size="$(wc -c < staged/_loadout.gsc)"
if [ "$script_size" -ne 2577 ]; then
  echo "bench/run.sh: staged script has $script_size bytes, not 2577" >&2
  exit 1
fi
listing() { unzip -Z1 sc_loadout.pk3 | sort | tr '\n' ' '; }

echo "== whole run against zip alone"
hyperfine --warmup "$warmup" --runs "$runs" \
  --prepare 'rm -rf sc_loadout.pk3 maps' \
  --prepare 'rm -f sc_loadout.pk3 && mkdir -p maps && cp staged/_loadout.gsc maps/' \
  --command-name 'tarvelin (3 6 9)' \
  --command-name 'zip alone' \
  --export-json "$results/whole.json" \
  --export-markdown "$results/whole.md" \
  "printf '3 6 9\\n' | '$tarvelin'" \
  "printf '3 6 9\\n' | zip -r ./sc_loadout.pk3 ./maps"
# Both did the same work: the same archive entries, and tarvelin cleaned up.
zip_entries="$(listing)"
rm -rf sc_loadout.pk3 maps
printf '3 6 9\n' | "$tarvelin" > /dev/null
tarvelin_entries="$(listing)"
if [ "$zip_entries" != "$tarvelin_entries" ] || [ -e maps ]; then
  echo "bench/run.sh: archives differ: '$tarvelin_entries' vs '$zip_entries'" >&2
  exit 1
fi
rm -f sc_loadout.pk3

# The same whole run without zip (the lock, the archive made and read back,
# the flush) against the same zip alone; and, with zip, the run that updates
# a small archive holding another entry, where the archive's directory is
# read before zip and checked after it, against zip alone updating it.
echo "== whole run without zip against zip alone"
hyperfine --warmup "$warmup" --runs "$runs" \
  --prepare 'rm -rf sc_loadout.pk3 maps' \
  --prepare 'rm -f sc_loadout.pk3 && mkdir -p maps && cp staged/_loadout.gsc maps/' \
  --command-name 'tarvelin without zip (3 6 9)' \
  --command-name 'zip alone' \
  --export-json "$results/whole-without-zip.json" \
  --export-markdown "$results/whole-without-zip.md" \
  "printf '3 6 9\\n' | PATH=/nonexistent '$tarvelin'" \
  "printf '3 6 9\\n' | zip -r ./sc_loadout.pk3 ./maps"
rm -rf sc_loadout.pk3 maps
mkdir -p small/other
printf 'Kept as it was\n' > small/other/readme.txt
(cd small && zip -q -r ../small.pk3 other)
rm -rf small
echo "== small update with zip against zip alone"
hyperfine --warmup "$warmup" --runs "$runs" \
  --prepare 'rm -rf maps && cp small.pk3 sc_loadout.pk3' \
  --prepare 'rm -rf maps && mkdir maps && cp staged/_loadout.gsc maps/ && cp small.pk3 sc_loadout.pk3' \
  --command-name 'tarvelin updating (3 6 9)' \
  --command-name 'zip alone updating' \
  --export-json "$results/small-update.json" \
  --export-markdown "$results/small-update.md" \
  "printf '3 6 9\\n' | '$tarvelin'" \
  "printf '3 6 9\\n' | zip -r ./sc_loadout.pk3 ./maps"
rm -rf sc_loadout.pk3 maps small.pk3

echo "== early end against cat"
hyperfine --warmup "$warmup" --runs "$runs" \
  --command-name 'tarvelin (0)' \
  --command-name 'cat' \
  --export-json "$results/early.json" \
  --export-markdown "$results/early.md" \
  "printf '0\\n' | '$tarvelin'" \
  "printf '0\\n' | cat"
if [ -e sc_loadout.pk3 ] || [ -e maps ]; then
  echo "bench/run.sh: the early end left files behind" >&2
  exit 1
fi

# Peak resident set size in KiB of one run of a command line, after
# running the preparation line.
peak_rss() {
  sh -c "$1"
  /usr/bin/time -f %M -o "$work/rss" sh -c "$2" > /dev/null
  cat "$work/rss"
}

# The big pairs: Tarvelin without zip against zip alone, each run after its
# own preparation line; then a check that both made the same entries and
# that Tarvelin left `leftover` behind it, and each one's peak memory.
without_zip="printf '3 6 9\\n' | PATH=/nonexistent '$tarvelin' > /dev/null 2>&1"
zip_alone="printf '3 6 9\\n' | zip -r ./sc_loadout.pk3 ./maps > /dev/null"
big_pair() {
  local name="$1" prepare_tarvelin="$2" prepare_zip="$3" leftover="$4"
  hyperfine --warmup "$big_warmup" --runs "$big_runs" \
    --prepare "$prepare_tarvelin" \
    --prepare "$prepare_zip" \
    --command-name "tarvelin without zip ($name)" \
    --command-name "zip alone ($name)" \
    --export-json "$results/$name.json" \
    --export-markdown "$results/$name.md" \
    "$without_zip" "$zip_alone"
  local zip_entries tarvelin_entries
  zip_entries="$(listing)"
  sh -c "$prepare_tarvelin" && sh -c "$without_zip"
  tarvelin_entries="$(listing)"
  if [ "$zip_entries" != "$tarvelin_entries" ] || [ -e "$leftover" ]; then
    echo "bench/run.sh: archives differ: '$tarvelin_entries' vs '$zip_entries'" >&2
    exit 1
  fi
  unzip -tq sc_loadout.pk3 > /dev/null
  {
    echo "tarvelin $(peak_rss "$prepare_tarvelin" "$without_zip")"
    echo "zip $(peak_rss "$prepare_zip" "$zip_alone")"
  } > "$results/$name.rss"
}

# pair NAME PREPARE_A NAME_A COMMAND_A PREPARE_B NAME_B COMMAND_B: one
# hyperfine run of the two (the big pairs' counts), then each one's peak
# memory.
pair() {
  hyperfine --warmup "$big_warmup" --runs "$big_runs" \
    --prepare "$2" --prepare "$5" \
    --command-name "$3" --command-name "$6" \
    --export-json "$results/$1.json" \
    --export-markdown "$results/$1.md" \
    "$4" "$7"
  {
    echo "tarvelin $(peak_rss "$2" "$4")"
    echo "zip $(peak_rss "$5" "$7")"
  } > "$results/$1.rss"
}
with_zip="printf '3 6 9\\n' | '$tarvelin' > /dev/null 2>&1"
zip_synced="printf '3 6 9\\n' | '$zip_then_sync' ./sc_loadout.pk3 zip -r ./sc_loadout.pk3 ./maps > /dev/null"

echo "== whole run against zip and a flush"
pair whole-synced \
  'rm -rf sc_loadout.pk3 maps' 'tarvelin (3 6 9)' "$with_zip" \
  'rm -f sc_loadout.pk3 && mkdir -p maps && cp staged/_loadout.gsc maps/' \
  'zip and a flush' "$zip_synced"
pair whole-without-zip-synced \
  'rm -rf sc_loadout.pk3 maps' 'tarvelin without zip (3 6 9)' "$without_zip" \
  'rm -f sc_loadout.pk3 && mkdir -p maps && cp staged/_loadout.gsc maps/' \
  'zip and a flush' "$zip_synced"
rm -rf sc_loadout.pk3 maps

echo "== many entries: an archive of 65,000 small stored entries"
python3 - many << 'PY'
import os, sys
root = sys.argv[1]
os.makedirs(f"{root}/d", exist_ok=True)
for i in range(65000):
    with open(f"{root}/d/f{i:05d}.txt", "w") as out:
        out.write("x" * (i % 50))
PY
(cd many && zip -q -0 -r ../many.pk3 d)
rm -rf many
fresh_many='rm -rf maps && cp many.pk3 sc_loadout.pk3 && sync'
staged_many='rm -rf maps && mkdir maps && cp staged/_loadout.gsc maps/ && cp many.pk3 sc_loadout.pk3 && sync'
pair many-entries "$fresh_many" 'tarvelin without zip (65,000 entries)' \
  "$without_zip" "$staged_many" 'zip alone (65,000 entries)' "$zip_alone"
pair many-entries-zip "$fresh_many" 'tarvelin with zip (65,000 entries)' \
  "$with_zip" "$staged_many" 'zip alone (65,000 entries)' "$zip_alone"
sh -c "$fresh_many" && sh -c "$without_zip" && unzip -tq sc_loadout.pk3 > /dev/null
rm -rf maps sc_loadout.pk3 many.pk3

echo "== many files: a maps of 20,000 small files"
python3 - many/maps << 'PY'
import os, sys
root = sys.argv[1]
for d in range(20):
    os.makedirs(f"{root}/d{d:02d}", exist_ok=True)
    for i in range(1000):
        with open(f"{root}/d{d:02d}/f{i:04d}.gsc", "w") as out:
            out.write(f"level.x = {i};\n" * (i % 20 + 1))
PY
pair many-files \
  'rm -rf maps sc_loadout.pk3 && cp -R many/maps maps && sync' \
  'tarvelin without zip (20,000 files)' "$without_zip" \
  'rm -rf maps sc_loadout.pk3 && cp -R many/maps maps && cp staged/_loadout.gsc maps/ && sync' \
  'zip alone (20,000 files)' "$zip_alone"
rm -rf maps sc_loadout.pk3 many

echo "== big update: a 200 MB archive of stored random entries"
mkdir -p big/entries
for i in 1 2 3 4 5; do
  head -c 41943040 /dev/urandom > "big/entries/random$i.bin"
done
(cd big && zip -q -0 -r base.pk3 entries)
rm -rf big/entries
rm -rf maps sc_loadout.pk3
big_pair update \
  'rm -rf maps && cp big/base.pk3 sc_loadout.pk3 && sync' \
  'rm -rf maps && mkdir maps && cp staged/_loadout.gsc maps/ && cp big/base.pk3 sc_loadout.pk3 && sync' \
  maps
pair update-synced \
  'rm -rf maps && cp big/base.pk3 sc_loadout.pk3 && sync' \
  'tarvelin without zip (update)' "$without_zip" \
  'rm -rf maps && mkdir maps && cp staged/_loadout.gsc maps/ && cp big/base.pk3 sc_loadout.pk3 && sync' \
  'zip and a flush (update)' "$zip_synced"
rm -rf maps sc_loadout.pk3 big/base.pk3

echo "== big pack: a maps of 200 MB of files"
# Text as scripts are: lines of words drawn at random from a small
# vocabulary, so deflate has real work; and some random bytes.
python3 - big/maps << 'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(369)
words = ["level", "player", "giveWeapon", "self", "thread", "wait", "if",
         "else", "return", "origin", "angles", "notify", "endon", "spawn",
         "(", ")", ";", "{", "}", "\"bar\"", "\"colt\"", "0.05", "1", "i++"]
for d in range(4):
    os.makedirs(f"{root}/area{d}", exist_ok=True)
    for f in range(10):
        lines = []
        size = 0
        while size < 4_500_000:
            line = "\t" + " ".join(rng.choice(words)
                                   for _ in range(rng.randint(3, 12))) + "\n"
            lines.append(line)
            size += len(line)
        with open(f"{root}/area{d}/script{f}.gsc", "w") as out:
            out.write("".join(lines))
    with open(f"{root}/area{d}/texture.bin", "wb") as out:
        out.write(os.urandom(5 * 1024 * 1024))
PY
big_pair pack \
  'rm -rf maps sc_loadout.pk3 && cp -R big/maps maps && sync' \
  'rm -rf maps sc_loadout.pk3 && cp -R big/maps maps && cp staged/_loadout.gsc maps/ && sync' \
  maps/_loadout.gsc
pair pack-synced \
  'rm -rf maps sc_loadout.pk3 && cp -R big/maps maps && sync' \
  'tarvelin without zip (pack)' "$without_zip" \
  'rm -rf maps sc_loadout.pk3 && cp -R big/maps maps && cp staged/_loadout.gsc maps/ && sync' \
  'zip and a flush (pack)' "$zip_synced"
rm -rf maps sc_loadout.pk3 big

python3 - "$results" << 'PY'
import json, sys
results = sys.argv[1]
# Time goals against each floor; memory: the big pairs at most 8 MiB, the
# others at most what zip takes.
for name, goal in (("whole", 1.5), ("whole-without-zip", 1.5),
                   ("small-update", 1.5), ("early", 1.2), ("update", 1.0),
                   ("pack", 1.0), ("whole-synced", 1.2),
                   ("whole-without-zip-synced", 0.8), ("many-entries", 1.0),
                   ("many-entries-zip", 1.2), ("many-files", 1.0),
                   ("update-synced", 0.8), ("pack-synced", 1.0)):
    with open(f"{results}/{name}.json") as f:
        program, floor = json.load(f)["results"]
    ratio = program["mean"] / floor["mean"]
    ok = ratio <= goal
    print(f"{name}: {program['command']} {program['mean'] * 1e3:.2f} ms "
          f"± {program['stddev'] * 1e3:.2f}, {floor['command']} "
          f"{floor['mean'] * 1e3:.2f} ms ± {floor['stddev'] * 1e3:.2f}, "
          f"ratio {ratio:.2f} (goal <= {goal}) {'ok' if ok else 'MISSED'}")
    try:
        with open(f"{results}/{name}.rss") as f:
            rss = dict(line.split() for line in f)
    except FileNotFoundError:
        continue
    peak = int(rss["tarvelin"])
    zip_peak = int(rss["zip"])
    limit = 8 * 1024 if name in ("update", "pack") else zip_peak
    print(f"{name}: peak RSS tarvelin {peak / 1024:.1f} MiB, zip "
          f"{zip_peak / 1024:.1f} MiB "
          f"(goal <= {limit / 1024:.1f} MiB) "
          f"{'ok' if peak <= limit else 'MISSED'}")
print("results in", results)
PY

#!/usr/bin/env python3
"""Runs the whole program under strace with every file-system call failing in
turn, once per invocation of a normal run, and checks what each run leaves.

    python3 tests/fault_injection.py build/dev/tarvelin [--jobs N]
        [--setup no-zip|zip|zip-faulted|zip-traced] [--call CALL] [--verbose]

Every run starts in a fresh directory holding an sc_loadout.pk3 with another
entry (other/readme.txt), answers "3 6 9", and has one call fail with EIO.
Four set-ups:

  no-zip      PATH holds only an empty directory: the built-in packer runs.
  zip         PATH holds a link to the real zip; strace without -f traces
              Tarvelin alone, so only its own calls fail.
  zip-faulted PATH holds a zip that runs the real zip under strace, so zip's
              own calls fail, one at a time.
  zip-traced  the zip set-up under strace -f: strace counts the invocations of
              each process on their own, so the n-th call fails both in
              Tarvelin and in zip. Where Tarvelin makes fewer than n such
              calls, only zip's fails; where it makes more (its writes, reads
              and opens: prompts, standard input, the script), its own fault
              comes first and zip never makes its n-th call. That is why
              zip-faulted is there too.

After each run:
  - the program was not ended by a signal and did not hang;
  - sc_loadout.pk3 is still there, a readable archive, with its other entries
    byte for byte as before;
  - the new script is in the archive or kept in maps/_loadout.gsc (the golden
    bytes), unless the program said it could not write it;
  - exit status 0 only with the new script in the archive; any other status
    with exactly one "tarvelin: " line on stderr (none is required when the
    failing call was that very write to stderr);
  - nothing else is left in the directory (no .sc_loadout.pk3.tarvelin-*, no
    zip temporary file, no empty maps).
When the program says it cannot create maps or cannot write
maps/_loadout.gsc it packs nothing and deletes nothing: the archive must be
exactly as it was, and maps with a part of the script may stay. A fault in the dynamic loader before main ends the run
with the loader's own message; then too the archive must be as it was.

Exit status: 0 when every violation is a known one of zip's (KNOWN below),
1 otherwise, 77 (skipped) when strace is not installed.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# The names of a run's files, as the program spells them: CMake passes them
# from src/loadout.h; these are the defaults for a run by hand.
ARCHIVE = os.environ.get("TARVELIN_ARCHIVE", "sc_loadout.pk3")
MAPS = os.environ.get("TARVELIN_MAPS", "maps")
SCRIPT = MAPS + "/" + os.environ.get("TARVELIN_SCRIPT_NAME", "_loadout.gsc")
ANSWERS = b"3 6 9\n"
TIMEOUT_SECONDS = 10
STRACE = shutil.which("strace")
OTHER_ENTRIES = {
    "other/": b"",
    "other/readme.txt": b"Kept as it was: 0123456789\n",
}

# The file-system calls that are made to fail. Those a run does not make are
# reported and skipped (see the counting run).
CALLS = [
    "openat", "open", "creat", "read", "pread64", "write", "pwrite64",
    "close", "lseek", "newfstatat", "stat", "lstat", "fstat", "statx",
    "access", "faccessat", "faccessat2", "getdents64", "mkdir", "mkdirat",
    "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2",
    "fsync", "fdatasync", "fchmodat", "fchmod", "chmod", "readlink",
    "readlinkat", "ftruncate", "utimensat", "utime", "link", "symlink",
    "copy_file_range",
]

SETUPS = {
    # name: (zip on PATH, the processes whose calls fail)
    "no-zip": (False, "tarvelin"),
    "zip": (True, "tarvelin"),
    "zip-faulted": (True, "zip"),
    "zip-traced": (True, "both"),
}
ZIP_SETUPS = ("zip-faulted", "zip-traced")

# Violations that are zip's own, which Tarvelin cannot prevent. Each is keyed
# by the set-ups, the call that failed in zip (with the file it was on, as
# strace -y shows it, the run directory as "." and zip's temporary file as
# zi??????), and a piece of the violation's text. A key that matches no
# violation any more is reported, not failed.
ZIP_OPENS_ARCHIVE = (r'openat\(AT_FDCWD<\.>, "\./' + re.escape(ARCHIVE) +
                     r'", O_RDONLY\) .*')
ZIP_WRITES_TEMP = r'write\(\d+<\./zi\?{6}>, .*'
ZIP_CLOSES_TEMP = r'close\(\d+<\./zi\?{6}>\) .*'
ZIP_REMOVES_ARCHIVE = r'unlink\("\./' + re.escape(ARCHIVE) + r'"\) .*'
ZIP_RENAMES_TEMP = (r'rename\("\./zi\?{6}", "\./' + re.escape(ARCHIVE) +
                    r'"\) .*')
ZIP_READS_SCRIPT = r'read\(\d+<\./' + re.escape(SCRIPT) + r'>, .*'
KNOWN = [
    # (set-up, zip's failing call, part of the violation, why Tarvelin cannot
    # prevent it)
    (ZIP_SETUPS, ZIP_OPENS_ARCHIVE, "lost its entry",
     "zip takes an archive it cannot open for none and writes a new one over "
     "it, exit status 0"),
    (ZIP_SETUPS, ZIP_OPENS_ARCHIVE, "hung",
     "zip cannot reopen the archive it has read, asks on standard input where "
     "that split is, and at end of input asks again forever"),
    (ZIP_SETUPS, ZIP_OPENS_ARCHIVE, "left behind: zi",
     "the temporary file of the zip that hung and was killed"),
    (ZIP_SETUPS, ZIP_WRITES_TEMP, "not a readable archive",
     "zip ignores a failed write of its temporary file and renames the "
     "broken file over the archive, exit status 0"),
    (ZIP_SETUPS, ZIP_WRITES_TEMP, "left behind: zi",
     "zip aborts (double free) after a failed write of its temporary file and "
     "leaves that file, a name only zip knows"),
    (ZIP_SETUPS, ZIP_CLOSES_TEMP, "left behind: zi",
     "zip aborts (double free) after a failed close of its temporary file "
     "and leaves that file"),
    (ZIP_SETUPS, ZIP_REMOVES_ARCHIVE, "left behind: zi",
     "zip leaves its temporary file when it cannot remove the old archive"),
    (ZIP_SETUPS, ZIP_RENAMES_TEMP, ARCHIVE + " is gone",
     "zip removes the old archive before it renames the new one into place"),
    (ZIP_SETUPS, ZIP_READS_SCRIPT, "has the wrong bytes",
     "zip stores what it could read of a file whose read failed and answers "
     "0; Tarvelin sees the wrong CRC, says so and keeps the script"),
    (ZIP_SETUPS, ZIP_RENAMES_TEMP, "left behind: zi",
     "and when that rename fails the new archive stays under zip's temporary "
     "name"),
]


class Run:
    """One run of the program and what it left."""

    def __init__(self, setup, call, n):
        self.setup = setup
        self.call = call
        self.n = n
        self.status = None
        self.stderr = ""
        self.injected = []  # (process, normalised call text)
        self.counts = {}  # per process, per call
        self.violations = []
        self.known = []

    def label(self):
        if self.n == 0:
            return "%s: no fault" % self.setup
        return "%s: %s #%d" % (self.setup, self.call, self.n)


def make_archive(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in OTHER_ENTRIES.items():
            archive.writestr(name, data)


def normalise(text, directory):
    """The call as strace -y shows it, without what varies between runs: the
    run directory becomes ".", zip's temporary file zi??????, buffers and
    addresses are dropped."""
    text = text.replace(directory + "/", "./").replace(directory, ".")
    text = re.sub(r"\bzi[A-Za-z0-9]{6}\b", "zi??????", text)
    text = re.sub(r'"(?:[^"\\]|\\.)*"(?:\.\.\.)?',
                  lambda m: m.group(0) if re.fullmatch(r'"[\w./?+-]*"',
                                                       m.group(0)) else '"…"',
                  text)
    text = re.sub(r"0x[0-9a-f]+", "0x…", text)
    text = re.sub(r"/\* \d+ entries \*/", "", text)
    text = re.sub(r"\{st_mode=[^}]*\}", "{…}", text)
    text = re.sub(r"\s+= ", " = ", text)
    return text


def kill_session(session):
    """Kills every process of the session `session` (the run started with a
    session of its own): the run's process group, and zip's, which zip runs
    in a group of its own."""
    os.killpg(session, 9)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == session:
                    os.kill(int(entry), 9)
            except OSError:
                pass  # gone meanwhile


def parse_log(log_path, directory, process, follow):
    """Returns the injected calls, any signal death and the count of every
    call per process from an strace -o file: of one process, `process`, or
    with `follow` (strace -f, execve traced) of each, named by the program
    it runs."""
    injected = []
    killed = []
    counts = {}
    programs = {}
    if not os.path.exists(log_path):
        return [], [], {}
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            pid = process
            if follow:  # "PID call(...)", the PID padded with spaces
                pid, _, line = line.partition(" ")
                line = line.lstrip(" ")
            if line.startswith("+++ killed by"):
                killed.append((pid, line))
                continue
            match = re.match(r"([a-z0-9_]+)\(", line)
            if not match:
                continue
            if match.group(1) == "execve":
                program = re.match(r'execve\("([^"]*)"', line)
                if follow and program and line.endswith(" = 0"):
                    programs[pid] = os.path.basename(program.group(1))
                continue
            counts.setdefault(pid, {})
            counts[pid][match.group(1)] = counts[pid].get(match.group(1), 0) + 1
            if line.endswith("(INJECTED)"):
                injected.append((pid, normalise(line, directory)))

    def name(pid):
        return programs.get(pid, pid)

    return ([(name(pid), text) for pid, text in injected],
            [(name(pid), text) for pid, text in killed],
            {name(pid): c for pid, c in counts.items()})


def listing(directory):
    found = []
    for root, dirs, files in os.walk(directory):
        for entry in dirs + files:
            path = os.path.relpath(os.path.join(root, entry), directory)
            found.append(path + ("/" if entry in dirs else ""))
    return sorted(found)


def check(run, directory, golden, original):
    """Fills run.violations from what the run left in `directory`."""
    v = run.violations
    every_line = [l for l in run.stderr.splitlines()
                  if l.startswith("tarvelin: ")]
    # Notes beside a made archive: made without zip, or a leftover named.
    notes = [l for l in every_line if l.endswith(" was made without it") or
             l.startswith("tarvelin: cannot remove ")]
    lines = [l for l in every_line if l not in notes]
    # Standard input could not be read: the dialogue ended, nothing written.
    not_read = run.status not in (None, 0) and len(lines) == 1 and \
        lines[0].startswith("tarvelin: cannot read standard input: ")
    loader_failed = ("error while loading shared libraries" in run.stderr and
                     any(p == "tarvelin" for p, _ in run.injected) and
                     not lines)
    # "cannot create maps" or "cannot write maps/_loadout.gsc": nothing is
    # packed and nothing deleted, so maps and a part of the script may stay.
    not_written = run.status not in (None, 0) and len(lines) == 1 and (
        lines[0].startswith("tarvelin: cannot write %s: " % SCRIPT) or
        lines[0].startswith("tarvelin: cannot create maps: "))
    stderr_fault = any(p == "tarvelin" and text.startswith("write(2")
                       for p, text in run.injected)
    # A lost prompt is reported on a line of its own, beside the line of a
    # failure of zip's in the same run.
    stdout_fault = any(p == "tarvelin" and text.startswith("write(1")
                       for p, text in run.injected)
    if stdout_fault and len(lines) == 2:
        lines = [l for l in lines if not l.startswith("tarvelin: write error: ")]

    archive_path = os.path.join(directory, ARCHIVE)
    script_in_archive = False
    if not os.path.isfile(archive_path):
        v.append(ARCHIVE + " is gone")
    else:
        try:
            with zipfile.ZipFile(archive_path) as archive:
                bad = archive.testzip()
                if bad is not None:
                    v.append(ARCHIVE + ": entry %s is damaged" % bad)
                names = archive.namelist()
                for name, data in OTHER_ENTRIES.items():
                    if name not in names:
                        v.append(ARCHIVE + " lost its entry %s" % name)
                    elif archive.read(name) != data:
                        v.append(ARCHIVE + ": entry %s changed" % name)
                if SCRIPT in names:
                    if archive.read(SCRIPT) == golden:
                        script_in_archive = True
                    else:
                        v.append(ARCHIVE + ": %s has the wrong bytes" %
                                 SCRIPT)
        except (zipfile.BadZipFile, OSError, EOFError) as error:
            v.append(ARCHIVE + " is not a readable archive (%s)" % error)

    # With zip, what the line says of the archive is true of it: "was not
    # made" only where it is as it was, "holds the new script" only where it
    # does, "is gone" only where it is.
    if run.setup != "no-zip":
        now = None
        if os.path.isfile(archive_path):
            with open(archive_path, "rb") as archive:
                now = archive.read()
        for line in lines:
            if " was not made: " in line and now != original:
                v.append("said " + ARCHIVE + " was not made, yet it changed")
            if "holds the new script" in line and not script_in_archive:
                v.append("said " + ARCHIVE + " holds the new script, yet it "
                         "does not")
            if "%s is gone" % ARCHIVE in line and now is not None:
                v.append("said " + ARCHIVE + " is gone, yet it is there")

    script_path = os.path.join(directory, SCRIPT)
    script_kept = False
    if os.path.isfile(script_path) and not not_written:
        with open(script_path, "rb") as script:
            if script.read() == golden:
                script_kept = True
            else:
                v.append("%s is kept with the wrong bytes" % SCRIPT)

    allowed = [ARCHIVE]
    if script_kept or not_written:
        allowed += ["maps/", SCRIPT]
    # A clean-up that failed after the archive was made says what it left.
    for note in notes:
        if note.startswith("tarvelin: cannot remove %s: " % SCRIPT):
            allowed += ["maps/", SCRIPT]
        elif note.startswith("tarvelin: cannot remove maps: "):
            allowed += ["maps/"]
    if loader_failed:
        allowed = [ARCHIVE]
    for path in listing(directory):
        if path not in allowed:
            v.append("left behind: %s" % path)

    if run.status is None:
        return  # hung; already reported
    if run.status < 0 or run.status > 128:
        v.append("ended by a signal (status %d)" % run.status)
        return

    if loader_failed or not_written or not_read:
        if run.status == 0:
            v.append("the loader failed but the exit status is 0")
        if not_read and listing(directory) != [ARCHIVE]:
            v.append("standard input could not be read, yet files were made")
        if os.path.isfile(archive_path):
            with open(archive_path, "rb") as archive:
                if archive.read() != original:
                    v.append("no script was written, yet sc_loadout.pk3 "
                             "changed")
        return

    if run.status == 0:
        if not script_in_archive:
            v.append("exit status 0, but sc_loadout.pk3 does not hold the new "
                     "%s" % SCRIPT)
    else:
        if len(lines) != 1 and not (stderr_fault and len(lines) == 0):
            v.append("exit status %d with %d 'tarvelin: ' lines on stderr" %
                     (run.status, len(lines)))
    if run.status != 0 and not script_in_archive and not script_kept:
        v.append("the new script is neither in sc_loadout.pk3 nor kept in "
                 "%s" % SCRIPT)


def strace_options(call, n, trace_calls, log, follow):
    options = ["-o", log, "-y"]
    # With -f, execve too, to tell the processes apart.
    extra = ["execve"] if follow else []
    if follow:
        options.append("-f")
    if trace_calls is not None:
        return options + ["-e", "trace=" + ",".join(trace_calls + extra)]
    options += ["-e", "trace=" + ",".join([call] + extra)]
    if n == 0:  # every invocation
        return options + ["-e", "inject=%s:error=EIO" % call]
    return options + ["-e", "inject=%s:error=EIO:when=%d" % (call, n)]


def run_once(tarvelin, base, setup, call, n, golden, original,
             trace_calls=None):
    """Runs the program once in a fresh directory, with the n-th `call` of
    the set-up's processes failing, or with `call` failing every time if n is
    0; with trace_calls, only counts those calls."""
    zip_on_path, traced = SETUPS[setup]
    run = Run(setup, call, n)
    directory = tempfile.mkdtemp(prefix="run-", dir=base)
    with open(os.path.join(directory, ARCHIVE), "wb") as archive:
        archive.write(original)
    log = directory + ".strace"
    options = strace_options(call, n, trace_calls, log, traced == "both")
    env = {"LC_ALL": "C"}
    if not zip_on_path:
        env["PATH"] = os.path.join(base, "no-bin")
        command = [STRACE] + options + [tarvelin]
    elif traced != "zip":
        env["PATH"] = os.path.join(base, "zip-bin")
        command = [STRACE] + options + [tarvelin]
    else:
        env["PATH"] = os.path.join(base, "traced-zip-bin")
        env["TARVELIN_ZIP_STRACE"] = "\n".join(options)
        command = [tarvelin]
    process = subprocess.Popen(command, cwd=directory, env=env,
                               stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = process.communicate(ANSWERS, timeout=TIMEOUT_SECONDS)
        run.status = process.returncode
    except subprocess.TimeoutExpired:
        kill_session(process.pid)
        _, err = process.communicate()
        run.violations.append("hung (killed after %d s)" % TIMEOUT_SECONDS)
    run.stderr = err.decode("utf-8", "replace")
    injected, killed, counts = parse_log(
        log, directory, "zip" if traced == "zip" else "tarvelin",
        traced == "both")
    run.injected = injected
    run.counts = counts
    for process_name, text in killed:
        run.violations.append("%s %s" % (process_name, text))
    if trace_calls is None and not injected:
        run.violations.append("the fault was not injected")
    check(run, directory, golden, original)
    shutil.rmtree(directory, ignore_errors=True)
    if os.path.exists(log):
        os.unlink(log)
    return run


def match_known(run):
    """Moves the run's violations that are known ones of zip's to run.known."""
    zip_calls = [text for process, text in run.injected if process == "zip"]
    remaining = []
    for violation in run.violations:
        entry = None
        if zip_calls:
            for known in KNOWN:
                setups, zip_call, part, _ = known
                if (run.setup in setups and
                        any(re.fullmatch(zip_call, c) for c in zip_calls) and
                        part in violation):
                    entry = known
                    break
        if entry is None:
            remaining.append(violation)
        else:
            run.known.append((entry, violation))
    run.violations = remaining


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tarvelin")
    parser.add_argument("--golden", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "golden",
        "loadout_369.gsc"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--setup", choices=sorted(SETUPS), action="append")
    parser.add_argument("--call", action="append")
    parser.add_argument("--verbose", action="store_true",
                        help="print every run, not only the failing ones")
    args = parser.parse_args()

    if STRACE is None or shutil.which("zip") is None:
        print("skipped: strace and zip are needed")
        return 77
    started = time.monotonic()
    tarvelin = os.path.abspath(args.tarvelin)
    with open(args.golden, "rb") as golden_file:
        golden = golden_file.read()
    base = tempfile.mkdtemp(prefix="tarvelin-fault-")
    os.mkdir(os.path.join(base, "no-bin"))
    os.mkdir(os.path.join(base, "zip-bin"))
    os.symlink(shutil.which("zip"), os.path.join(base, "zip-bin", "zip"))
    # A zip that runs the real one under strace with the options Tarvelin's
    # environment carries, one a line.
    os.mkdir(os.path.join(base, "traced-zip-bin"))
    wrapper = os.path.join(base, "traced-zip-bin", "zip")
    with open(wrapper, "w", encoding="utf-8") as script:
        script.write(
            '#!/bin/sh\nIFS="\n"\nexec %s $TARVELIN_ZIP_STRACE %s "$@"\n' %
            (STRACE, shutil.which("zip")))
    os.chmod(wrapper, 0o755)
    archive_path = os.path.join(base, "original.pk3")
    make_archive(archive_path)
    with open(archive_path, "rb") as archive:
        original = archive.read()

    setups = args.setup or list(SETUPS)
    calls = args.call or CALLS
    failed = False
    try:
        # One run without faults per set-up counts the invocations.
        plan = []
        for setup in setups:
            run = run_once(tarvelin, base, setup, None, 0, golden, original,
                           trace_calls=calls)
            if run.violations or run.status != 0:
                print("%s: the run without faults fails (status %s): %s\n%s" %
                      (setup, run.status, run.violations, run.stderr))
                return 1
            made = {}  # per call, the most any one process makes
            for counts in run.counts.values():
                for call, count in counts.items():
                    made[call] = max(made.get(call, 0), count)
            print("%s: %s" % (setup, ", ".join(
                "%s %d" % (c, made[c]) for c in calls if c in made)))
            plan += [(setup, c, n) for c in calls if c in made
                     for n in range(1, made[c] + 1)]

        # Tarvelin makes no rename when zip packs, zip does: with every
        # rename failing, the zip set-up must still succeed (strace without
        # -f does not reach zip) and the other two must not.
        for setup in setups:
            if not SETUPS[setup][0]:
                continue
            probe = run_once(tarvelin, base, setup, "rename", 0, golden,
                             original)
            reached = probe.status != 0
            if reached != (SETUPS[setup][1] != "tarvelin"):
                print("%s: failing every rename %s zip (exit status %s)" %
                      (setup, "reached" if reached else "did not reach",
                       probe.status))
                return 1

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = list(pool.map(
                lambda p: run_once(tarvelin, base, *p, golden, original),
                plan))
    finally:
        shutil.rmtree(base, ignore_errors=True)

    for run in runs:
        match_known(run)
    used = set()
    for setup in setups:
        mine = [r for r in runs if r.setup == setup]
        bad = [r for r in mine if r.violations]
        print("\n== %s: %d faults tried, %d passed (%d of them only with "
              "known violations of zip's), %d failed" %
              (setup, len(mine), len(mine) - len(bad),
               sum(1 for r in mine if r.known and not r.violations), len(bad)))
        for run in mine:
            for entry, _ in run.known:
                used.add(id(entry))
            if not (run.violations or args.verbose or run.known):
                continue
            state = ("FAIL" if run.violations else
                     "known" if run.known else "ok")
            print("%s %s, exit %s" % (state, run.label(), run.status))
            for process, text in run.injected:
                print("    injected in %s: %s" % (process, text))
            for line in run.stderr.splitlines():
                print("    stderr: %s" % line)
            for violation in run.violations:
                print("    VIOLATION: %s" % violation)
            for entry, violation in run.known:
                print("    known (%s): %s" % (entry[3], violation))
        failed = failed or bool(bad)
    for entry in KNOWN:
        if (set(entry[0]) <= set(setups) and id(entry) not in used and
                not args.call):
            print("\nknown violation no longer seen: %s %s (%s)" %
                  ("/".join(entry[0]), entry[1], entry[2]))
    print("\n%d runs in %.1f s with %d workers: %s" %
          (len(runs), time.monotonic() - started, args.jobs,
           "%d failed" % sum(1 for r in runs if r.violations) if failed
           else "all passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

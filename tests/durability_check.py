#!/usr/bin/env python3
"""Checks, under strace, that a run puts the archive on the disk safely.

The staged script is the player's only copy until an archive holding it is
there to stay. This runs the program (first argument) answering "3 6 9",
with and without zip on PATH, beside an existing sc_loadout.pk3 of mode
0640 and then 0400, and without zip also beside none (umask 022 and 077),
beside one of mode 0644 and 0440, and beside one that has a second name,
and checks in strace's record of the run:
- without zip, the temporary archive is created with mode 0600 at most and
  never wider than the old archive's, flushed (fsync or fdatasync of its
  own descriptor) before it is renamed over the old one, and the directory
  is flushed after the rename and before the script is deleted; an archive
  with a second name is written in place, and that write is flushed before
  the script is deleted;
- without zip, the archive ends with the old archive's mode, or for a new
  one with 0666 less the umask, and keeps its second name;
- with zip, the archive zip renamed into place and its directory are flushed
  by the program before the script is deleted.
Exits 0 when every check holds, 1 otherwise, 77 when strace or zip is
missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

# The names of a run's files, as the program spells them: CMake passes them
# from src/loadout.h; these are the defaults for a run by hand.
ARCHIVE = os.environ.get("TARVELIN_ARCHIVE", "sc_loadout.pk3")
MAPS = os.environ.get("TARVELIN_MAPS", "maps")
SCRIPT = MAPS + "/" + os.environ.get("TARVELIN_SCRIPT_NAME", "_loadout.gsc")
CALLS = "openat,rename,fsync,fdatasync,unlink,fchmod"
LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)(<[^>]*>)?")


class Case:
    """One run: with zip or not, the old archive's mode (None: no archive),
    the umask, whether the archive has a second name."""

    def __init__(self, with_zip, mode, mask=0o022, linked=False):
        self.with_zip = with_zip
        self.mode = mode
        self.mask = mask
        self.linked = linked

    def label(self):
        return "%s, %s%s, umask %03o" % (
            "zip" if self.with_zip else "no zip",
            "no old archive" if self.mode is None
            else "old archive %o" % self.mode,
            " with a second name" if self.linked else "", self.mask)


CASES = [Case(False, 0o640), Case(False, 0o400), Case(True, 0o640),
         Case(True, 0o400), Case(False, None, 0o022), Case(False, None, 0o077),
         Case(False, 0o644), Case(False, 0o440),
         Case(False, 0o644, linked=True)]


def run(tarvelin, directory, path_variable, case):
    archive_path = os.path.join(directory, ARCHIVE)
    if case.mode is not None:
        with zipfile.ZipFile(archive_path, "w") as archive:
            archive.writestr("other/readme.txt", "kept\n")
        os.chmod(archive_path, case.mode)
        if case.linked:
            os.link(archive_path, os.path.join(directory, "..", "second.pk3"))
    log = os.path.join(directory, "..", "strace.log")
    environment = dict(os.environ, PATH=path_variable)
    status = subprocess.run(
        [shutil.which("strace"), "-f", "-y", "-qq", "-o", log, "-e", "trace=" + CALLS,
         tarvelin], input=b"3 6 9\n", cwd=directory, env=environment,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        preexec_fn=lambda: os.umask(case.mask), timeout=60).returncode
    with open(log, encoding="utf-8", errors="replace") as record:
        calls = [m.groups() for m in map(LINE.match, record) if m]
    return status, calls


def first(calls, test, after=-1):
    for index, call in enumerate(calls):
        if index > after and test(call):
            return index
    return None


def flushed(calls, own, opened, before):
    """Whether the descriptor the call at `opened` returned is flushed by the
    program after it and before the call at `before`, the descriptor not
    opened again on another file in between."""
    descriptor = calls[opened][3]
    for call in calls[opened + 1:before]:
        if call[0] != own:
            continue
        if call[1] == "openat" and call[3] == descriptor:
            return False
        if call[1] in ("fsync", "fdatasync") and \
                call[2].startswith(descriptor + "<"):
            return True
    return False


def check(tarvelin, base, case, failures):
    label = case.label()
    failed_before = len(failures)
    directory = tempfile.mkdtemp(dir=base)
    bin_directory = tempfile.mkdtemp(dir=base)
    if case.with_zip:
        os.symlink(shutil.which("zip"), os.path.join(bin_directory, "zip"))
    status, calls = run(tarvelin, directory, bin_directory, case)

    def fail(what):
        failures.append("%s: %s" % (label, what))

    if status != 0:
        fail("exit status %d" % status)
        return
    own = calls[0][0]  # the program's own process id
    unlinked = first(calls, lambda c: c[0] == own and c[1] == "unlink" and
                     c[2] == '"%s"' % SCRIPT and c[3] == "0")
    if unlinked is None:
        fail("the script was not deleted")
        return
    if not case.with_zip:
        created = [i for i, c in enumerate(calls) if c[0] == own and
                   c[1] == "openat" and c[3] != "-1" and
                   (("O_CREAT" in c[2] and ".pk3.tarvelin-" in c[2]) or
                    "O_TMPFILE" in c[2])]
        if not created:
            fail("no temporary archive was created")
        for index in created:
            created_mode = int(calls[index][2].rsplit(",", 1)[1].strip(), 8)
            widest = 0o600 if case.mode is None else 0o600 & case.mode
            if created_mode & ~widest:
                fail("temporary archive created with mode %o" % created_mode)
        archive_path = os.path.join(directory, ARCHIVE)
        information = os.stat(archive_path)
        expected_mode = (0o666 & ~case.mask if case.mode is None
                         else case.mode)
        if information.st_mode & 0o7777 != expected_mode:
            fail("the archive ends with mode %o, not %o" %
                 (information.st_mode & 0o7777, expected_mode))
        if case.linked:
            if information.st_nlink != 2:
                fail("the archive has %d names, not 2" % information.st_nlink)
            written = first(calls, lambda c: c[0] == own and
                            c[1] == "openat" and c[3] != "-1" and
                            "O_WRONLY" in c[2] and "O_CREAT" not in c[2] and
                            re.search(r'"(\./)?%s"' % re.escape(ARCHIVE),
                                      c[2]))
            if written is None:
                fail("the archive was not written in place")
            elif not flushed(calls, own, written, unlinked):
                fail("the archive written in place is not flushed before "
                     "the script is deleted")
            for index in created:
                if not flushed(calls, own, index, written or unlinked):
                    fail("the temporary archive is not flushed before it is "
                         "copied into the archive")
            if len(failures) == failed_before:
                print("%s: ok" % label)
            return
    renamed = first(calls, lambda c: c[1] == "rename" and c[3] == "0" and
                    re.search(r'"(\./)?%s"$' % re.escape(ARCHIVE), c[2]))
    if renamed is None:
        fail("no rename onto %s" % ARCHIVE)
        return
    if not case.with_zip:
        for index in created:
            if not flushed(calls, own, index, renamed):
                fail("the temporary archive is not flushed before its rename")
    else:
        synced_archive = first(calls, lambda c: c[0] == own and
                               c[1] == "fsync" and
                               c[2].endswith("/%s>" % ARCHIVE), renamed)
        if synced_archive is None:
            fail("the archive zip made is not flushed after zip's rename")
    synced_directory = first(calls, lambda c: c[0] == own and
                             c[1] == "fsync" and
                             c[2].endswith("%s>" % directory), renamed)
    if synced_directory is None:
        fail("the directory is not flushed after the rename")
    elif unlinked < synced_directory:
        fail("the script is deleted before the directory is flushed")
    if len(failures) == failed_before:
        print("%s: ok" % label)


def main():
    if shutil.which("strace") is None or shutil.which("zip") is None:
        print("skipped: strace and zip are needed")
        return 77
    tarvelin = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="tarvelin-durability-")
    failures = []
    try:
        for case in CASES:
            check(tarvelin, base, case, failures)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

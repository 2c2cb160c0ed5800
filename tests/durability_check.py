#!/usr/bin/env python3
"""Checks, under strace, that a run puts the archive on the disk safely.

The staged script is the player's only copy until an archive holding it is
there to stay. This runs the program (first argument) answering "3 6 9",
with and without zip on PATH, beside an existing sc_loadout.pk3 of mode 0640
and then 0400, and checks in strace's record of the run:
- without zip, the temporary archive is created with mode 0600 at most and
  never wider than the old archive's, renamed over the old one, and the
  directory is flushed after the rename and before the script is deleted;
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

SCRIPT = "maps/_loadout.gsc"
ARCHIVE = "sc_loadout.pk3"
CALLS = "openat,rename,fsync,unlink,fchmod"
LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)(<[^>]*>)?")


def run(tarvelin, directory, path_variable, mode):
    with zipfile.ZipFile(os.path.join(directory, ARCHIVE), "w") as archive:
        archive.writestr("other/readme.txt", "kept\n")
    os.chmod(os.path.join(directory, ARCHIVE), mode)
    log = os.path.join(directory, "..", "strace.log")
    environment = dict(os.environ, PATH=path_variable)
    status = subprocess.run(
        [shutil.which("strace"), "-f", "-y", "-qq", "-o", log, "-e", "trace=" + CALLS,
         tarvelin], input=b"3 6 9\n", cwd=directory, env=environment,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        timeout=60).returncode
    with open(log, encoding="utf-8", errors="replace") as record:
        calls = [m.groups() for m in map(LINE.match, record) if m]
    return status, calls


def first(calls, test, after=-1):
    for index, call in enumerate(calls):
        if index > after and test(call):
            return index
    return None


def check(tarvelin, base, with_zip, mode, failures):
    label = "%s, old archive %o" % ("zip" if with_zip else "no zip", mode)
    directory = tempfile.mkdtemp(dir=base)
    bin_directory = tempfile.mkdtemp(dir=base)
    if with_zip:
        os.symlink(shutil.which("zip"), os.path.join(bin_directory, "zip"))
    status, calls = run(tarvelin, directory, bin_directory, mode)

    def fail(what):
        failures.append("%s: %s" % (label, what))

    if status != 0:
        fail("exit status %d" % status)
        return
    renamed = first(calls, lambda c: c[1] == "rename" and c[3] == "0" and
                    re.search(r'"(\./)?%s"$' % re.escape(ARCHIVE), c[2]))
    if renamed is None:
        fail("no rename onto %s" % ARCHIVE)
        return
    own = calls[0][0]  # the program's own process id
    if not with_zip:
        created = [c for c in calls if c[1] == "openat" and "O_CREAT" in c[2]
                   and ".pk3.tmp" in c[2]]
        if not created:
            fail("no temporary archive was created")
        for call in created:
            created_mode = int(call[2].rsplit(",", 1)[1].strip(), 8)
            if created_mode & ~0o600 or created_mode & ~mode:
                fail("temporary archive created with mode %o" % created_mode)
    else:
        synced_archive = first(calls, lambda c: c[0] == own and
                               c[1] == "fsync" and
                               c[2].endswith("/%s>" % ARCHIVE), renamed)
        if synced_archive is None:
            fail("the archive zip made is not flushed after zip's rename")
    synced_directory = first(calls, lambda c: c[0] == own and
                             c[1] == "fsync" and
                             c[2].endswith("%s>" % directory), renamed)
    unlinked = first(calls, lambda c: c[0] == own and c[1] == "unlink" and
                     c[2] == '"%s"' % SCRIPT and c[3] == "0")
    if synced_directory is None:
        fail("the directory is not flushed after the rename")
    if unlinked is None:
        fail("the script was not deleted")
    elif synced_directory is not None and unlinked < synced_directory:
        fail("the script is deleted before the directory is flushed")
    if not failures:
        print("%s: ok" % label)


def main():
    if shutil.which("strace") is None or shutil.which("zip") is None:
        print("skipped: strace and zip are needed")
        return 77
    tarvelin = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="tarvelin-durability-")
    failures = []
    try:
        for with_zip in (False, True):
            for mode in (0o640, 0o400):
                check(tarvelin, base, with_zip, mode, failures)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The console window of tarvelin.exe under Wine, as a person sees it.

Starts tarvelin.exe with a console window of its own, as Explorer does on a
double click (`wine start /wait`), on an Xvfb display of its own, and types
at it with xdotool:

  wait_for_enter  3 6 9, Enter: sc_loadout.pk3 is made (no zip is reachable,
                  so without it), the window stays open, and Enter closes
                  it and ends the program.
  wait_after_failure
                  the same where zip fails: Info-ZIP's zip.exe (--info-zip)
                  refuses an sc_loadout.pk3 that is no zip archive, run by a
                  zip.cmd that marks its end; the report stays on screen
                  until Enter; the exit status is 1.
  early_end       0, Enter: the window closes at once; nothing is written.
  argument_error  started with an argument, as an answers file dropped on
                  the program or a shortcut with one: the refusal stays on
                  screen until Enter; the exit status is 2, nothing written.
  command_prompt  in a cmd.exe window, `tarvelin.exe` with 3 6 9: it does not
                  wait, so the command typed after it runs.
  ctrl_c_during_zip
                  3 6 9 with a zip.exe (--interrupted-zip) that works on a
                  moment after Ctrl-C: Ctrl-C typed while it runs reaches
                  zip, the run waits for zip's end with its lock held, then
                  ends with STATUS_CONTROL_C_EXIT, its window with it; the
                  script is kept.
  ctrl_c_during_info_zip
                  the same with Info-ZIP's zip.exe itself, Ctrl-C typed
                  while it packs a large file: zip ends and takes its
                  temporary file with it, the run ends with
                  STATUS_CONTROL_C_EXIT, the script kept, no archive made.

The Wine prefix is one of the test's own (in --state-dir), with a Wine server
of its own: the desktop of a Wine server takes the X display of the first
program that needs it, and the server of the other tests, started without a
display, then shows no window at all. Killing this server kills nothing of
the other tests.

On a failure the screenshots, logs and working directory of the case are
kept in --state-dir/failed/, and the path is printed.

  console_window_test.py --wine /usr/bin/wine --program tarvelin.exe \
      --interrupted-zip interrupted_zip.exe --info-zip zip.exe \
      --golden tests/golden/loadout_369.gsc --state-dir DIR
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

# The names of a run's files, as the program spells them (CMake passes them).
ARCHIVE = os.environ.get("TARVELIN_ARCHIVE", "sc_loadout.pk3")
MAPS = os.environ.get("TARVELIN_MAPS", "maps")
SCRIPT = MAPS + "/" + os.environ.get("TARVELIN_SCRIPT_NAME", "_loadout.gsc")

# Generous: Wine's first start in a fresh prefix, or on a busy machine, takes
# tens of seconds; everything is polled, so a quick run waits no longer.
BOOT_TIMEOUT = 600
WINDOW_TIMEOUT = 120
JOB_TIMEOUT = 60
CLOSE_TIMEOUT = 60
# How long the window must stay open once the job is done: a program that
# ends without waiting closes its window well within this.
STAYS_OPEN_SECONDS = 2.0
# The file zip.exe packs while Ctrl-C is typed: random, so deflate works on
# all of it, large enough to keep zip busy for seconds under Wine.
LARGE_FILE_MIB = 300
# What the test runs besides Wine, with the Debian package of each.
TOOLS = {
    "Xvfb": "xvfb",
    "xdotool": "xdotool",
    "xwd": "x11-apps",
    "convert": "imagemagick",
}


class Failure(Exception):
    """A check failed; the message says what was expected and what was seen."""


def log(message):
    print(f"console_window: {message}", flush=True)


def poll(predicate, timeout, interval=0.2):
    """Calls predicate until it is true or timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)


def die_with_parent():
    """Makes the child get SIGTERM when the test ends, even if killed."""
    pr_set_pdeathsig = 1
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def windows_path(path):
    """The Z: path Wine gives a host path (Z: is / in a new prefix)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def listing(directory):
    return sorted(os.listdir(directory))


class Desktop:
    """An Xvfb display with a Wine prefix and server on it."""

    def __init__(self, wine, state_dir):
        self.wine = wine
        self.wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        self.state_dir = state_dir
        self.prefix = os.path.join(state_dir, "wineprefix")
        self.runs_dir = os.path.join(state_dir, "runs")
        self.xvfb = None
        self.display = None
        self.env = None
        self.started = []

    def start_x(self):
        read_end, write_end = os.pipe()
        xvfb_log = open(os.path.join(self.state_dir, "xvfb.log"), "wb")
        # -displayfd: Xvfb picks a free display number and writes it once it
        # takes connections.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=xvfb_log, stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent)
        xvfb_log.close()
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                raise Failure("Xvfb did not start: see "
                              + os.path.join(self.state_dir, "xvfb.log"))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        log(f"Xvfb runs on display {self.display}")

        self.env = dict(os.environ)
        for name in ("WINEPATH", "WINESERVER", "WINELOADER", "XAUTHORITY",
                     "WINEDLLOVERRIDES"):
            self.env.pop(name, None)
        self.env.update(DISPLAY=self.display, WINEPREFIX=self.prefix,
                        WINEDEBUG="-all")

    def start_wine(self):
        # A server left by an interrupted run may hold a desktop on a display
        # that is gone: end it (it is this test's own prefix).
        self.stop_wine()
        os.makedirs(self.prefix, exist_ok=True)
        subprocess.run([self.wineserver, "-p30"], env=self.env, check=True,
                       timeout=60)
        boot_log = os.path.join(self.state_dir, "wineboot.log")
        started = time.monotonic()
        # Without Mono and Gecko: their installers would ask on the display.
        boot_env = dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml=")
        with open(boot_log, "wb") as output:
            try:
                status = subprocess.run(
                    [self.wine, "wineboot", "-i"], env=boot_env,
                    stdin=subprocess.DEVNULL, stdout=output,
                    stderr=subprocess.STDOUT, timeout=BOOT_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                status = "timeout"
        if status != 0:
            raise Failure(f"booting the Wine prefix failed ({status}): see "
                          f"{boot_log}")
        log(f"Wine prefix {self.prefix} ready in "
            f"{time.monotonic() - started:.1f} s")

    def stop_wine(self):
        """Ends every Wine program of this prefix, and its server."""
        if not os.path.isdir(self.prefix):
            return
        for option in ("-k", "-w"):
            try:
                subprocess.run([self.wineserver, option], env=self.env,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
            except subprocess.TimeoutExpired:
                log(f"wineserver {option} took over 60 s")

    def stop(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        try:
            if self.env is not None:
                self.stop_wine()
        finally:
            if self.xvfb is not None and self.xvfb.poll() is None:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()

    def start(self, arguments, log_path):
        """Starts `wine start /wait ...`, which ends when the program does."""
        with open(log_path, "wb") as output:
            process = subprocess.Popen(
                [self.wine, "start", "/wait"] + arguments, env=self.env,
                stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT)
        self.started.append(process)
        return process

    def xdotool(self, *arguments, timeout=30, check=True):
        try:
            result = subprocess.run(
                ["xdotool"] + list(arguments), env=self.env,
                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"xdotool {' '.join(arguments)} took over "
                          f"{timeout} s") from None
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(arguments)} failed: "
                          f"{result.stderr.strip()}")
        return result

    def visible_windows(self, name_pattern):
        result = self.xdotool("search", "--onlyvisible", "--name",
                              name_pattern, check=False)
        return result.stdout.split()

    def find_window(self, name_pattern, timeout=WINDOW_TIMEOUT):
        found = []

        def appeared():
            found[:] = self.visible_windows(name_pattern)
            return bool(found)

        if not poll(appeared, timeout):
            raise Failure(f"no window named /{name_pattern}/ appeared within "
                          f"{timeout} s")
        if len(found) > 1:
            raise Failure(f"{len(found)} windows named /{name_pattern}/")
        return found[0]

    def is_visible(self, window, name_pattern):
        return window in self.visible_windows(name_pattern)

    def type_line(self, window, text):
        """Types text and Enter into window as keystrokes on the keyboard."""
        # There is no window manager: give the window the keyboard focus
        # first, then type through XTEST as a real keyboard does.
        self.xdotool("windowfocus", "--sync", window)
        if text:
            self.xdotool("type", "--delay", "50", "--", text)
        self.xdotool("key", "Return")

    def screenshot(self, path):
        """Saves the whole screen as PNG, or as XWD without ImageMagick."""
        try:
            picture = subprocess.run(
                ["xwd", "-root", "-silent", "-display", self.display],
                capture_output=True, timeout=30, check=True).stdout
            converted = subprocess.run(
                ["convert", "xwd:-", "png:" + path], input=picture,
                capture_output=True, timeout=60)
            if converted.returncode != 0:
                with open(path[:-len(".png")] + ".xwd", "wb") as output:
                    output.write(picture)
        except (OSError, subprocess.SubprocessError) as error:
            log(f"no screenshot {path}: {error}")


class Case:
    """One case: a fresh working directory holding a copy of the program,
    as a download unpacked into a folder of its own, with no zip in it."""

    def __init__(self, desktop, name, program):
        self.desktop = desktop
        # Screenshots and logs go beside the working directory, not in it.
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=desktop.runs_dir)
        self.directory = os.path.join(self.root, "work")
        os.mkdir(self.directory)
        shutil.copy(program, os.path.join(self.directory, "tarvelin.exe"))
        self.shots = 0
        self.process = None

    def screenshot(self, what):
        self.shots += 1
        self.desktop.screenshot(os.path.join(
            self.root, f"screen-{self.shots}-{what}.png"))

    def start(self, arguments):
        self.process = self.desktop.start(
            ["/d", windows_path(self.directory)] + arguments,
            os.path.join(self.root, "wine-start.log"))

    def start_program(self, arguments=()):
        """Starts tarvelin.exe, with `arguments`, in a window of its own, as
        Explorer does; returns a pattern for the name of that window."""
        self.start(["/unix", os.path.join(self.directory, "tarvelin.exe")]
                   + list(arguments))
        return os.path.basename(self.root) + r"\\work\\tarvelin\.exe$"

    def running(self):
        return self.process.poll() is None

    def wait_for_end(self, window, pattern, what, status=0):
        """Checks that the program ends and its window goes within time."""
        if not poll(lambda: not self.running()
                    and not self.desktop.is_visible(window, pattern),
                    CLOSE_TIMEOUT):
            raise Failure(f"{what}: the window is still open after "
                          f"{CLOSE_TIMEOUT} s (program "
                          f"{'running' if self.running() else 'ended'})")
        if self.process.returncode != status:
            raise Failure(f"{what}: exit status {self.process.returncode}, "
                          f"expected {status}")

    def check_stays_open(self, window, pattern, what):
        """Checks that the program is still there, in its window, a while
        after the job is done."""
        deadline = time.monotonic() + STAYS_OPEN_SECONDS
        while time.monotonic() < deadline:
            if not (self.running() and
                    self.desktop.is_visible(window, pattern)):
                self.screenshot("closed")
                raise Failure(f"the window closed {what}, without waiting "
                              "for Enter")
            time.sleep(0.1)
        self.screenshot("waiting")

    def wait_for_files(self, expected, what):
        if not poll(lambda: listing(self.directory) == expected, JOB_TIMEOUT):
            raise Failure(f"{what}: the working directory holds "
                          f"{listing(self.directory)} after {JOB_TIMEOUT} s, "
                          f"expected {expected}")

    def check_archive(self, golden):
        path = os.path.join(self.directory, ARCHIVE)
        try:
            with zipfile.ZipFile(path) as archive:
                bad = archive.testzip()
                if bad is not None:
                    raise Failure(f"{ARCHIVE}: {bad} is damaged")
                names = archive.namelist()
                if SCRIPT not in names:
                    raise Failure(f"{ARCHIVE} holds {names}, no {SCRIPT}")
                script = archive.read(SCRIPT)
        except zipfile.BadZipFile as error:
            raise Failure(f"{ARCHIVE} is no zip archive: {error}") \
                from None
        with open(golden, "rb") as expected:
            if script != expected.read():
                raise Failure(f"{SCRIPT} in {ARCHIVE} differs "
                              f"from {golden}")


def wait_for_enter(desktop, case, arguments):
    """Done with the job, alone in its window: waits for Enter."""
    pattern = case.start_program()
    window = desktop.find_window(pattern)
    case.screenshot("started")
    desktop.type_line(window, "3 6 9")
    case.wait_for_files([ARCHIVE, "tarvelin.exe"],
                        "after 3 6 9 and Enter")
    case.check_archive(arguments.golden)
    case.check_stays_open(window, pattern, "after the archive was made")
    desktop.type_line(window, "")
    case.wait_for_end(window, pattern, "after Enter")


def wait_after_failure(desktop, case, arguments):
    """A failed job is done too: the window stays until Enter, so the
    report can be read. zip.exe fails on an archive that is none; the
    zip.cmd that runs it marks its end, so that the window is looked at
    once the job is done."""
    os.mkdir(os.path.join(case.directory, "info-zip"))
    shutil.copy(arguments.info_zip,
                os.path.join(case.directory, "info-zip", "zip.exe"))
    broken = b"not a zip archive\r\n"
    with open(os.path.join(case.directory, ARCHIVE), "wb") as archive:
        archive.write(broken)
    zip_ran = os.path.join(case.directory, "zip-ran.txt")
    with open(os.path.join(case.directory, "zip.cmd"), "wb") as script:
        script.write(b'@echo off\r\n"%~dp0info-zip\\zip.exe" %*\r\n'
                     b">zip-ran.txt echo %errorlevel%\r\n")
    pattern = case.start_program()
    window = desktop.find_window(pattern)
    case.screenshot("started")
    desktop.type_line(window, "3 6 9")
    if not poll(lambda: os.path.exists(zip_ran), JOB_TIMEOUT):
        raise Failure(f"zip.cmd did not run within {JOB_TIMEOUT} s")
    case.check_stays_open(window, pattern, "after zip failed")
    with open(zip_ran, "rb") as said:
        said = said.read()
    # Info-ZIP's status for an archive it cannot read.
    if said != b"3\r\n":
        raise Failure(f"zip.exe ended with {said!r}, expected status 3")
    # The script is kept for the next try; the archive stays as it was.
    expected = sorted(["info-zip", MAPS, ARCHIVE, "tarvelin.exe",
                       "zip-ran.txt", "zip.cmd"])
    if listing(case.directory) != expected or listing(
            os.path.join(case.directory, MAPS)) != [os.path.basename(SCRIPT)]:
        raise Failure("after zip failed the working directory holds "
                      f"{listing(case.directory)}, expected {expected} "
                      f"with {SCRIPT}")
    with open(os.path.join(case.directory, ARCHIVE), "rb") as archive:
        if archive.read() != broken:
            raise Failure(f"after zip failed {ARCHIVE} has changed")
    desktop.type_line(window, "")
    case.wait_for_end(window, pattern, "after Enter", status=1)


def early_end(desktop, case, arguments):
    """0 at the first prompt: the window closes without asking for Enter."""
    pattern = case.start_program()
    window = desktop.find_window(pattern)
    case.screenshot("started")
    desktop.type_line(window, "0")
    case.wait_for_end(window, pattern, "after 0 and Enter")
    if listing(case.directory) != ["tarvelin.exe"]:
        raise Failure(f"after 0 the working directory holds "
                      f"{listing(case.directory)}, expected nothing new")


def argument_error(desktop, case, arguments):
    """An answers file dropped on the program, or a shortcut with an
    argument: the argument is refused, and the window stays until Enter so
    that the refusal can be read."""
    answers = os.path.join(case.directory, "answers.txt")
    with open(answers, "wb") as output:
        output.write(b"3 6 9\r\n")
    pattern = case.start_program([windows_path(answers)])
    # A program that does not wait ends at once, its window with it: the
    # window is taken as soon as it is seen, if it is seen at all.
    found = []

    def seen_or_ended():
        found[:] = desktop.visible_windows(pattern)
        return bool(found) or not case.running()

    if not poll(seen_or_ended, WINDOW_TIMEOUT):
        raise Failure(f"no window named /{pattern}/ appeared within "
                      f"{WINDOW_TIMEOUT} s")
    if not found:
        raise Failure("the program ended with exit status "
                      f"{case.process.returncode} without waiting for Enter")
    window = found[0]
    case.check_stays_open(window, pattern, "after the argument was refused")
    expected = ["answers.txt", "tarvelin.exe"]
    if listing(case.directory) != expected:
        raise Failure(f"after the refusal the working directory holds "
                      f"{listing(case.directory)}, expected {expected}")
    desktop.type_line(window, "")
    case.wait_for_end(window, pattern, "after Enter", status=2)


def command_prompt(desktop, case, arguments):
    """Run from cmd.exe, which shares its console: no wait, so the line
    typed after the run goes to cmd.exe. Had tarvelin waited, that line
    would have been taken (or flushed) as the Enter it waited for."""
    case.start(["cmd.exe", "/k"])
    window = desktop.find_window(r"\\cmd\.exe$")
    # cmd.exe reads what is typed once its window has this title.
    title = os.path.basename(case.root)
    desktop.type_line(window, "title " + title)
    pattern = "^" + title + "$"
    if desktop.find_window(pattern) != window:
        raise Failure("the title was set on another window")
    case.screenshot("started")
    desktop.type_line(window, "tarvelin.exe")
    desktop.type_line(window, "3 6 9")
    case.wait_for_files([ARCHIVE, "tarvelin.exe"],
                        "after tarvelin.exe, 3 6 9 and Enter")
    case.check_archive(arguments.golden)
    desktop.type_line(window, "echo done> marker.txt")
    marker = os.path.join(case.directory, "marker.txt")
    if not poll(lambda: os.path.exists(marker), JOB_TIMEOUT):
        case.screenshot("no-marker")
        raise Failure("the command typed after tarvelin.exe did not run "
                      f"within {JOB_TIMEOUT} s: tarvelin.exe still waits or "
                      "took the line")
    case.screenshot("marker")
    desktop.type_line(window, "exit")
    case.wait_for_end(window, pattern, "after exit")


def ctrl_c_during_zip(desktop, case, arguments):
    """Ctrl-C while zip runs: zip has it too, through the console they
    share, and works on a moment; the run holds the folder lock until zip
    has ended, then ends as Ctrl-C ends a program, without waiting for
    Enter."""
    shutil.copy(arguments.interrupted_zip,
                os.path.join(case.directory, "zip.exe"))
    started = os.path.join(case.directory, "zip-started.txt")
    ended = os.path.join(case.directory, "zip-ended.txt")
    pattern = case.start_program()
    window = desktop.find_window(pattern)
    case.screenshot("started")
    desktop.type_line(window, "3 6 9")
    if not poll(lambda: os.path.exists(started), JOB_TIMEOUT):
        raise Failure(f"zip.exe did not start within {JOB_TIMEOUT} s")
    desktop.xdotool("windowfocus", "--sync", window)
    desktop.xdotool("key", "ctrl+c")
    case.screenshot("interrupted")
    if not poll(lambda: os.path.exists(ended), JOB_TIMEOUT):
        raise Failure(f"zip.exe did not end within {JOB_TIMEOUT} s")
    with open(ended, "rb") as said:
        said = said.read()
    if said != b"lock held\n":
        raise Failure(f"zip.exe, ending after Ctrl-C, says {said!r}, "
                      "expected b'lock held\\n'")
    # STATUS_CONTROL_C_EXIT, 0xC000013A, as Wine gives it back to the host.
    case.wait_for_end(window, pattern, "after Ctrl-C and zip's end",
                      status=0xC000013A & 0xFF)
    expected = sorted([MAPS, "tarvelin.exe", "zip-ended.txt",
                       "zip-started.txt", "zip.exe"])
    if listing(case.directory) != expected or listing(
            os.path.join(case.directory, MAPS)) != [os.path.basename(SCRIPT)]:
        raise Failure("after Ctrl-C the working directory holds "
                      f"{listing(case.directory)}, expected {expected} "
                      f"with {SCRIPT}")


def ctrl_c_during_info_zip(desktop, case, arguments):
    """Ctrl-C while Info-ZIP's zip.exe packs a file large enough to keep it
    busy for seconds: zip ends, its temporary file with it, and so does the
    run, as Ctrl-C ends a program; no archive is made, the script kept."""
    shutil.copy(arguments.info_zip, os.path.join(case.directory, "zip.exe"))
    maps = os.path.join(case.directory, MAPS)
    os.mkdir(maps)
    with open(os.path.join(maps, "large.bin"), "wb") as large:
        for _ in range(LARGE_FILE_MIB):
            large.write(os.urandom(1 << 20))

    def temporary():
        return [name for name in listing(case.directory)
                if name.startswith("zi") and name != "zip.exe"]

    pattern = case.start_program()
    window = desktop.find_window(pattern)
    case.screenshot("started")
    desktop.type_line(window, "3 6 9")
    # zip writes its new archive under a temporary name of its own.
    if not poll(lambda: temporary(), JOB_TIMEOUT, interval=0.05):
        raise Failure(f"zip.exe made no temporary file within {JOB_TIMEOUT} s")
    desktop.xdotool("windowfocus", "--sync", window)
    desktop.xdotool("key", "ctrl+c")
    case.screenshot("interrupted")
    case.wait_for_end(window, pattern, "after Ctrl-C",
                      status=0xC000013A & 0xFF)
    expected = sorted([MAPS, "tarvelin.exe", "zip.exe"])
    if listing(case.directory) != expected or listing(maps) != sorted(
            [os.path.basename(SCRIPT), "large.bin"]):
        raise Failure("after Ctrl-C the working directory holds "
                      f"{listing(case.directory)} and maps "
                      f"{listing(maps)}, expected {expected} with "
                      f"{SCRIPT} and {MAPS}/large.bin")


CASES = [wait_for_enter, wait_after_failure, early_end, argument_error,
         command_prompt, ctrl_c_during_zip, ctrl_c_during_info_zip]


def run_case(desktop, run, arguments):
    name = run.__name__
    started = time.monotonic()
    case = Case(desktop, name, arguments.program)
    try:
        run(desktop, case, arguments)
    except Failure as failure:
        kept = os.path.join(arguments.state_dir, "failed",
                            time.strftime("%Y%m%dT%H%M%S-") + name)
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.move(case.root, kept)
        desktop.screenshot(os.path.join(kept, "screen-at-failure.png"))
        log(f"{name}: FAILED after {time.monotonic() - started:.1f} s: "
            f"{failure}")
        log(f"{name}: screenshots, logs and files kept in {kept}")
        # Whatever the case left open must not meet the next case.
        for process in desktop.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        desktop.stop_wine()
        return False
    shutil.rmtree(case.root)
    log(f"{name}: passed in {time.monotonic() - started:.1f} s")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--interrupted-zip", required=True)
    parser.add_argument("--info-zip", required=True)
    parser.add_argument("--state-dir", required=True)
    arguments = parser.parse_args()
    arguments.state_dir = os.path.abspath(arguments.state_dir)

    tools = dict(TOOLS)
    tools[arguments.wine] = "wine"
    tools[os.path.join(os.path.dirname(arguments.wine), "wineserver")] = "wine"
    missing = [f"{tool} (Debian package {package})"
               for tool, package in tools.items() if not shutil.which(tool)]
    if missing:
        log("cannot run without " + ", ".join(missing)
            + "; scripts/install-deps.sh installs them")
        return 1

    # On SIGTERM the clean-up below runs. On SIGKILL it cannot, but Xvfb
    # ends with this process (die_with_parent), and the Wine programs of
    # this prefix, their display gone, end with it.
    def on_terminate(signal_number, frame):
        log(f"ended by signal {signal_number}")
        raise SystemExit(1)

    signal.signal(signal.SIGTERM, on_terminate)
    os.makedirs(arguments.state_dir, exist_ok=True)
    desktop = Desktop(arguments.wine, arguments.state_dir)
    shutil.rmtree(desktop.runs_dir, ignore_errors=True)
    os.makedirs(desktop.runs_dir)
    started = time.monotonic()
    try:
        desktop.start_x()
        desktop.start_wine()
        results = [run_case(desktop, run, arguments) for run in CASES]
    except Failure as failure:
        log(f"FAILED: {failure}")
        return 1
    finally:
        desktop.stop()
    failed = results.count(False)
    log(f"{len(results) - failed} of {len(results)} cases passed in "
        f"{time.monotonic() - started:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

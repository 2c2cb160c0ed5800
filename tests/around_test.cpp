// The world around a run, with the built program as a black box: other runs
// in the same folder at the same time, signals, pipes, and files that were
// planted or change while they are packed. POSIX: the races are real
// processes and signals, started from sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = fs::absolute(TARVELIN_FILE);

const std::string& kWaiting = kWaitingForAnother;

// `answers` as printf's format in a shell line spells them ("3 6 9\\n").
std::string PrintfFormat(const std::string& answers) {
  std::string format;
  for (const char c : answers) {
    format += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return format;
}

const std::string kShellAnswers = PrintfFormat(kAnswers);

const std::string kMadeWithoutZip =
    "tarvelin: zip was not found; " + kArchiveName + " was made without it\n";

// A scratch directory with work/ (the runs' current directory), bin/ (what
// PATH holds) and out/ (what each run printed and answered).
class Around : public ::testing::Test {
 protected:
  fs::path work() const { return scratch_.path() / "work"; }
  fs::path bin() const { return scratch_.path() / "bin"; }
  fs::path out() const { return scratch_.path() / "out"; }

  void SetUp() override {
    fs::create_directory(work());
    fs::create_directory(bin());
    fs::create_directory(out());
  }

  // Puts a zip on PATH: the real one, or a script of the test's own.
  void RealZip() const {
    fs::remove(bin() / "zip");
    fs::create_symlink("/usr/bin/zip", bin() / "zip");
  }
  void ZipScript(const std::string& body) const {
    fs::remove(bin() / "zip");
    WriteFile(bin() / "zip", "#!/bin/sh\n" + body);
    fs::permissions(bin() / "zip", fs::perms::owner_all);
  }

  // The shell words that run the program in work() with `answers` piped in
  // and PATH as set up; what it prints goes to out()/NAME.out and .err.
  std::string Command(const std::string& answers,
                      const std::string& name) const {
    return "(cd " + ShellPath(work()) + " && printf '" + answers +
           "' | PATH=" + ShellPath(bin()) + " " + ShellPath(kProgram) + " >" +
           ShellPath(out() / (name + ".out")) + " 2>" +
           ShellPath(out() / (name + ".err")) + ")";
  }

  // The program in the foreground of the shell itself (no subshell between,
  // so `pkill -P $$` finds it, and a background job's ignored SIGINT is not
  // inherited), as Command.
  std::string Foreground(const std::string& answers,
                         const std::string& name) const {
    return "cd " + ShellPath(work()) + " && printf '" + answers +
           "' | PATH=" + ShellPath(bin()) + " " + ShellPath(kProgram) + " >" +
           ShellPath(out() / (name + ".out")) + " 2>" +
           ShellPath(out() / (name + ".err"));
  }

  // Shell words that wait until `path` exists, then send `signal` to the
  // program started by this shell in the foreground. Run by Watched, which
  // ends the wait once the program has ended.
  static std::string SignalOnceThere(const fs::path& path,
                                     const std::string& signal) {
    return "while [ ! -e " + ShellPath(path) +
           " ]; do sleep 0.01; done; pkill -" + signal + " -P $$ -x tarvelin";
  }

  // Shell words that wait until the program started by this shell in the
  // foreground is writing its temporary archive (a file without a name in
  // `work`, or one of a name only the program gives), then send it
  // `signal`. Run by Watched, as SignalOnceThere.
  std::string SignalOnceWriting(const std::string& signal) const {
    const std::string work_path = work().string();
    return "while :; do p=$(pgrep -P $$ -x tarvelin); "
           "[ -n \"$p\" ] && ls -l /proc/$p/fd 2>/dev/null | grep -Fq -e '" +
           work_path + "/#' -e '" + work_path + "/." + kArchiveName +
           ".tarvelin-' && break; sleep 0.01; done; pkill -" + signal +
           " -P $$ -x tarvelin";
  }

  // Runs the program in the foreground as Foreground, with `watcher` in the
  // background, then the shell words `after`. The watcher is ended as soon
  // as the program has, so that one whose moment never came (the program
  // ended before it) waits no longer: the program's status then tells.
  // Returns the program's exit status.
  int Watched(const std::string& watcher, const std::string& answers,
              const std::string& name, const std::string& after = "") const {
    return Shell("(" + watcher + ") & w=$!; " + Foreground(answers, name) +
                 "; s=$?; kill $w 2>/dev/null; " + after + "wait; exit $s");
  }

  // The program's own temporary names in `work` (a dot, the archive's name,
  // ".tarvelin-" and its digits), one line each.
  std::string OwnNamesLeft() const {
    std::string left;
    for (const auto& entry : fs::directory_iterator(work())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("." + kArchiveName + ".tarvelin-", 0) == 0) {
        left += name + "\n";
      }
    }
    return left;
  }

  // Shell words that wait until zip's temporary file is in `work` (the
  // real zip is writing the archive), while the process `pid` (shell words)
  // is there; with no other PATH than the program's.
  std::string WaitForZipsTemporaryFile(const std::string& pid) const {
    return "while kill -0 " + pid + " 2>/dev/null && ! /bin/ls " +
           ShellPath(work()) +
           " | /bin/grep -q '^zi[A-Za-z0-9]\\{6\\}$'; do /bin/sleep 0.01; "
           "done; ";
  }

  // Runs the program once and returns its exit status.
  int Run(const std::string& answers, const std::string& name = "run") const {
    return Shell(Command(answers, name));
  }
  std::string Err(const std::string& name = "run") const {
    return ReadFile(out() / (name + ".err"));
  }

  // An archive holding one other entry, other/readme.txt.
  std::string MakeArchiveWithAnotherEntry() const {
    const fs::path source = scratch_.path() / "source";
    fs::create_directories(source / "other");
    WriteFile(source / "other" / "readme.txt", "Kept as it was\n");
    EXPECT_EQ(0, Shell("cd " + ShellPath(source) + " && /usr/bin/zip -qr " +
                       ShellPath(work() / kArchiveName) + " other"));
    return ReadFile(work() / kArchiveName);
  }

  // What the real zip prints when it updates `bytes` as the archive, in a
  // folder of its own with a staged script: for an archive it takes for a
  // part of a split one, its questions for the next part (it asks them
  // until its output is cut off after 4,000 bytes).
  std::string ZipAloneSays(const std::string& bytes) const {
    const fs::path zip_alone = scratch_.path() / "zip-alone";
    fs::remove_all(zip_alone);
    fs::create_directories(zip_alone / "maps");
    WriteFile(zip_alone / kScriptFile, "script\n");
    WriteFile(zip_alone / kArchiveName, bytes);
    EXPECT_EQ(0, Shell("cd " + ShellPath(zip_alone) +
                       " && timeout 20 /usr/bin/zip -r ./" + kArchiveName +
                       " "
                       "./maps </dev/null 2>&1 | head -c 4000 >../zip-says"));
    return ReadFile(scratch_.path() / "zip-says");
  }

  // The script a lone run writes for `answers`, from a folder of its own.
  std::string ScriptFor(const std::string& answers) const {
    const fs::path alone = scratch_.path() / "alone";
    fs::remove_all(alone);
    fs::create_directory(alone);
    EXPECT_EQ(0, Shell("cd " + ShellPath(alone) + " && printf '" + answers +
                       "' | PATH=/nonexistent " + ShellPath(kProgram) +
                       " >/dev/null 2>&1"));
    return EntryOf(ReadFile(alone / kArchiveName), kScriptFile);
  }

  ScratchDirectory scratch_;
};

}  // namespace

// Several whole runs at once in one folder, with different choices: each
// takes its turn, every one succeeds, and the archive ends with its other
// entry byte for byte and exactly one run's script.
TEST_F(Around, OverlappingRunsTakeTurns) {
  const std::vector<std::string> choices = {kShellAnswers,
                                            PrintfFormat(AnswersFor(1, 2, 8)),
                                            PrintfFormat(AnswersFor(4, 5, 9)),
                                            PrintfFormat(AnswersFor(7, 1, 8)),
                                            PrintfFormat(AnswersFor(2, 3, 9)),
                                            PrintfFormat(AnswersFor(5, 4, 8)),
                                            PrintfFormat(AnswersFor(6, 7, 9)),
                                            PrintfFormat(AnswersFor(1, 7, 8))};
  std::set<std::string> scripts;
  for (const std::string& answers : choices) {
    scripts.insert(ScriptFor(answers));
  }
  ASSERT_EQ(choices.size(), scripts.size());
  for (const bool with_zip : {false, true}) {
    for (const std::size_t runs : {std::size_t{4}, std::size_t{8}}) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(std::string(with_zip ? "zip" : "no zip") + ", " +
                     std::to_string(runs) + " runs, trial " +
                     std::to_string(trial));
        fs::remove_all(work());
        fs::remove_all(out());
        fs::create_directory(work());
        fs::create_directory(out());
        fs::remove(bin() / "zip");
        if (with_zip) {
          RealZip();
        }
        MakeArchiveWithAnotherEntry();
        std::string script;
        for (std::size_t i = 0; i < runs; ++i) {
          script += Command(choices[i], std::to_string(i)) + "; echo $? >" +
                    ShellPath(out() / (std::to_string(i) + ".status")) + " &\n";
        }
        ASSERT_EQ(0, Shell(script + "wait"));
        for (std::size_t i = 0; i < runs; ++i) {
          const std::string name = std::to_string(i);
          SCOPED_TRACE("run " + name);
          EXPECT_EQ("0\n", ReadFile(out() / (name + ".status")));
          // Said once at most, and nothing else but the note of a run
          // without zip.
          std::string err = Err(name);
          if (err.compare(0, kWaiting.size(), kWaiting) == 0) {
            err.erase(0, kWaiting.size());
          }
          EXPECT_EQ(with_zip ? "" : kMadeWithoutZip, err);
        }
        const std::string archive = ReadFile(work() / kArchiveName);
        EXPECT_EQ("Kept as it was\n", EntryOf(archive, "other/readme.txt"));
        EXPECT_EQ(1u, scripts.count(EntryOf(archive, kScriptFile)));
        ExpectZipReadersAccept(work() / kArchiveName);
        EXPECT_EQ(kArchiveName, Listing(work()));
      }
    }
  }
}

// A run that finds the folder taken says so once, waits, and then does its
// whole job.
TEST_F(Around, ASecondRunWaitsForTheFirst) {
  ZipScript("/bin/sleep 1\nexec /usr/bin/zip \"$@\"\n");
  ASSERT_EQ(0, Shell(Command(kShellAnswers, "first") + " & sleep 0.3; " +
                     Command(PrintfFormat(AnswersFor(1, 2, 8)), "second") +
                     "; s=$?; wait; exit $s"));
  EXPECT_EQ("", Err("first"));
  EXPECT_EQ(kWaiting, Err("second"));
  EXPECT_EQ(ScriptFor(PrintfFormat(AnswersFor(1, 2, 8))),
            EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
  EXPECT_EQ(kArchiveName, Listing(work()));
}

// A run killed while it holds the lock and writes the temporary archive:
// the lock goes with it, no lock file is left, the unnamed temporary
// archive goes with it too, and the next run makes the archive. The
// player's files of the names the temporary archive once had stay, with
// zip and without.
TEST_F(Around, ARunKilledWithTheLockBlocksNothing) {
  fs::create_directory(work() / "maps");
  ASSERT_EQ(0, Shell("head -c 50000000 /dev/urandom >" +
                     ShellPath(work() / "maps" / "big.bin")));
  WriteFile(work() / (kArchiveName + ".tmp0"), "the player's");
  WriteFile(work() / (kArchiveName + ".tmp99"), "the player's");
  EXPECT_EQ(128 + 9,
            Watched(SignalOnceWriting("KILL"), kShellAnswers, "killed"));
  EXPECT_EQ("", Err("killed"));
  EXPECT_EQ("", OwnNamesLeft());
  EXPECT_EQ("maps " + kArchiveName + ".tmp0 " + kArchiveName + ".tmp99",
            Listing(work()));
  fs::remove(work() / "maps" / "big.bin");
  EXPECT_EQ(0, Run(PrintfFormat(AnswersFor(1, 2, 8)), "next"));
  EXPECT_EQ(kMadeWithoutZip, Err("next"));
  EXPECT_EQ(
      kArchiveName + " " + kArchiveName + ".tmp0 " + kArchiveName + ".tmp99",
      Listing(work()));
  ZipScript("exec /usr/bin/zip \"$@\"\n");
  EXPECT_EQ(0, Run(kShellAnswers, "zip"));
  EXPECT_EQ("", Err("zip"));
  EXPECT_EQ("the player's", ReadFile(work() / (kArchiveName + ".tmp0")));
  EXPECT_EQ("the player's", ReadFile(work() / (kArchiveName + ".tmp99")));
  EXPECT_EQ(
      kArchiveName + " " + kArchiveName + ".tmp0 " + kArchiveName + ".tmp99",
      Listing(work()));
}

// The real case of waiting too long is 60 seconds; the bound is a parameter
// of RunTarvelin, tried in driver_test. Here the lock is held by another
// program (flock) and given up before the bound.
TEST_F(Around, TheLockIsTheFolderItself) {
  ZipScript("exec /usr/bin/zip \"$@\"\n");
  ASSERT_EQ(0, Shell("cd " + ShellPath(work()) +
                     " && flock -x . sleep 1 & sleep 0.3; " +
                     Command(kShellAnswers, "run") + "; s=$?; wait; exit $s"));
  EXPECT_EQ(kWaiting, Err());
  EXPECT_EQ(kArchiveName, Listing(work()));
}

// What was planted is never written through.
TEST_F(Around, APlantedLinkIsRefusedAndItsTargetKept) {
  RealZip();
  fs::create_directory(work() / "maps");
  WriteFile(work() / "important.txt", "precious\n");
  fs::create_symlink("../important.txt", work() / kScriptFile);
  EXPECT_EQ(1, Run(kShellAnswers));
  EXPECT_EQ(
      "tarvelin: cannot write " + kScriptFile + ": it is a symbolic link\n",
      Err());
  EXPECT_EQ("precious\n", ReadFile(work() / "important.txt"));
  EXPECT_TRUE(fs::is_symlink(work() / kScriptFile));
  EXPECT_EQ("important.txt maps", Listing(work()));
}

// An archive reachable under maps is never packed into itself.
TEST_F(Around, TheArchiveIsNeverPackedIntoItself) {
  struct Row {
    std::string what;
    bool hard_link;
  };
  for (const Row& row : {Row{"a link to maps/real.pk3", false},
                         Row{"a hard link in maps", true}}) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    MakeArchiveWithAnotherEntry();
    fs::create_directory(work() / "maps");
    fs::rename(work() / kArchiveName, work() / "maps" / "real.pk3");
    if (row.hard_link) {
      fs::create_hard_link(work() / "maps" / "real.pk3", work() / kArchiveName);
    } else {
      fs::create_symlink("maps/real.pk3", work() / kArchiveName);
    }
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(0, Run(kShellAnswers));
    }
    const std::string archive = ReadFile(work() / "maps" / "real.pk3");
    zip_test::Decoded read;
    std::string why;
    ASSERT_TRUE(zip_test::Decode(archive, &read, &why)) << why;
    std::vector<std::string> names;
    for (const auto& entry : read.central) {
      names.push_back(entry.name);
    }
    EXPECT_EQ((std::vector<std::string>{"other/", "other/readme.txt", "maps/",
                                        kScriptFile}),
              names);
  }
}

// With zip on PATH, an archive zip would wait on or ask about forever is
// refused before zip starts.
TEST_F(Around, ZipIsNotStartedOnAnArchiveItWouldHangOn) {
  ZipScript("/usr/bin/touch ../zip-ran\nexec /usr/bin/zip \"$@\"\n");
  // An empty archive's end record naming disk 1, and one whose zip64 end
  // locator counts no disks.
  const std::string other_disk("PK\5\6\1\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                               22);
  const std::string locator = std::string("PK\6\7\0\0\0\0", 8) +
                              std::string(8, '\0') + std::string("\0\0\0\0", 4);
  const std::string no_disks =
      locator + std::string("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  struct Row {
    std::string what;
    std::string plant;  // shell words run in work()
    std::string bytes;  // else the archive's bytes
    std::string reason;
    bool zip_asks;  // the real zip asks for another part of this one
  };
  const std::string split = "the existing " + kArchiveName +
                            " is a part of an archive split over "
                            "several disks, which zip cannot update";
  const Row rows[] = {
      {"a named pipe", "mkfifo " + kArchiveName, "",
       "the existing " + kArchiveName + " is not a file", false},
      {"a link to /dev/zero", "ln -s /dev/zero " + kArchiveName, "",
       "the existing " + kArchiveName + " is not a file", false},
      {"an end record naming another disk", "", other_disk, split, true},
      {"a zip64 locator counting no disks", "", no_disks, split, false},
      {"an end record whose directory offset points into a name", "",
       zip_test::HandArchiveWithAHeaderInAName(1, 3, true), split, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    fs::remove(scratch_.path() / "zip-ran");
    if (row.zip_asks) {
      // The real zip asks for the next part: the case is real.
      EXPECT_NE(std::string::npos,
                ZipAloneSays(row.bytes).find(
                    fs::path(kArchiveName).stem().string() + ".z0"));
    }
    if (row.plant.empty()) {
      WriteFile(work() / kArchiveName, row.bytes);
    } else {
      ASSERT_EQ(0, Shell("cd " + ShellPath(work()) + " && " + row.plant));
    }
    EXPECT_EQ(1, Shell("timeout 20 sh -c " +
                       ShellQuoted(Command(kShellAnswers, "run"))));
    EXPECT_EQ("tarvelin: " + kArchiveName + " was not made: " + row.reason +
                  "; the script is kept in " + kScriptFile + "\n",
              Err());
    EXPECT_FALSE(fs::exists(scratch_.path() / "zip-ran"));
    if (!row.plant.empty()) {
      EXPECT_FALSE(fs::is_regular_file(work() / kArchiveName));
    } else {
      EXPECT_EQ(row.bytes, ReadFile(work() / kArchiveName));
    }
  }
}

// A zip that answers 0 but lost the archive's other entries (as zip does
// when it cannot open the archive) is not taken at its word.
TEST_F(Around, ZipLosingTheOtherEntriesIsNoSuccess) {
  MakeArchiveWithAnotherEntry();
  ZipScript("/bin/rm -f ./" + kArchiveName + "\nexec /usr/bin/zip -q \"$@\"\n");
  EXPECT_EQ(1, Run(kShellAnswers));
  EXPECT_EQ("tarvelin: zip reported success; " + kArchiveName +
                " was updated and holds "
                "the new script, but lost 2 of its other entries (other/, "
                "other/readme.txt); the script is kept in " +
                kScriptFile + "\n",
            Err());
  EXPECT_EQ(ScriptFor(kShellAnswers), ReadFile(work() / kScriptFile));
}

// A closed pipe on standard output does not stop the job: the archive is
// made, and the failed write is reported.
TEST_F(Around, AClosedPipeIsAWriteErrorNotAnEnd) {
  fs::create_directory(work() / "maps");
  for (int i = 0; i < 3000; ++i) {
    WriteFile(work() / "maps" / ("f" + std::to_string(i) + ".txt"),
              "file " + std::to_string(i) + "\n");
  }
  ASSERT_EQ(0,
            Shell("cd " + ShellPath(work()) + " && { printf '" + kShellAnswers +
                  "' | "
                  "PATH=" +
                  ShellPath(bin()) + " " + ShellPath(kProgram) + " 2>" +
                  ShellPath(out() / "run.err") + "; echo $? >" +
                  ShellPath(out() / "status") + "; } | head -c 1 >/dev/null"));
  EXPECT_EQ("1\n", ReadFile(out() / "status"));
  EXPECT_EQ(kMadeWithoutZip + "tarvelin: write error: Broken pipe\n", Err());
  EXPECT_EQ(ScriptFor(kShellAnswers),
            EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
}

// SIGINT, SIGTERM or SIGHUP while the archive is written: the temporary
// archive goes, the old archive and the script stay, and the run ends as
// the signal ends it.
TEST_F(Around, ASignalMidPackLeavesNoTemporaryArchive) {
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::create_directory(work() / "maps");
  ASSERT_EQ(0, Shell("head -c 50000000 /dev/urandom >" +
                     ShellPath(work() / "maps" / "big.bin")));
  for (const auto& [signal, number] :
       {std::pair<std::string, int>{"INT", 2}, {"TERM", 15}, {"HUP", 1}}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(128 + number,
              Watched(SignalOnceWriting(signal), kShellAnswers, "run"));
    EXPECT_EQ("", OwnNamesLeft());
    EXPECT_EQ(before, ReadFile(work() / kArchiveName));
    EXPECT_EQ(ScriptFor(kShellAnswers), ReadFile(work() / kScriptFile));
    EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  }
}

// SIGINT, SIGTERM or SIGHUP while zip works: the signal is passed on to zip,
// the run ends only after zip has, as the signal ends it, and nothing it
// started is left working.
TEST_F(Around, ASignalWhileZipWorksIsPassedOnAndWaitedFor) {
  const std::string before = MakeArchiveWithAnotherEntry();
  const fs::path started = out() / "zip_started";
  const fs::path trapped = out() / "zip_trapped";
  // The stand-in takes a while to end on a signal, so a run that does not
  // wait for it ends first.
  ZipScript("on() { kill $p; /bin/sleep 0.3; echo $1 >" + ShellPath(trapped) +
            "; exit 3; }\n"
            "trap 'on INT' INT; trap 'on TERM' TERM; trap 'on HUP' HUP\n"
            "echo $$ >" +
            ShellPath(started) +
            "\n"
            "/bin/sleep 30 & p=$!\n"
            "wait $p\n");
  for (const auto& [signal, number] :
       {std::pair<std::string, int>{"INT", 2}, {"TERM", 15}, {"HUP", 1}}) {
    SCOPED_TRACE(signal);
    fs::remove(started);
    fs::remove(trapped);
    // At the run's end: what the stand-in had written, and whether it was
    // still there.
    EXPECT_EQ(
        128 + number,
        Watched(SignalOnceThere(started, signal), kShellAnswers, "run",
                "cat " + ShellPath(trapped) + " >" + ShellPath(out() / "seen") +
                    "; if kill -0 $(cat " + ShellPath(started) +
                    ") 2>/dev/null; then echo alive >>" +
                    ShellPath(out() / "seen") + "; fi; "));
    // zip removes its temporary file on SIGINT and SIGTERM alone, so the
    // others reach it as SIGTERM.
    EXPECT_EQ((signal == "INT" ? signal : "TERM") + "\n",
              ReadFile(out() / "seen"));
    EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  }
}

// Started with SIGCHLD ignored (as some service managers and scripting
// languages start programs), a run with zip still waits for zip and
// succeeds.
TEST_F(Around, AnIgnoredSigchldDoesNotLoseZip) {
  RealZip();
  // The ignored disposition reaches a program started so.
  ASSERT_EQ(0, Shell("env --ignore-signal=CHLD grep SigIgn /proc/self/status "
                     ">" +
                     ShellPath(out() / "status")));
  const std::string status = ReadFile(out() / "status");
  const std::size_t mask_at = status.find_first_of("0123456789abcdef");
  ASSERT_NE(std::string::npos, mask_at) << status;
  const unsigned long long ignored =
      std::stoull(status.substr(mask_at), nullptr, 16);
  ASSERT_NE(0U, ignored & (1ULL << (SIGCHLD - 1))) << status;
  EXPECT_EQ(0, Shell("cd " + ShellPath(work()) + " && printf '" +
                     kShellAnswers + "' | PATH=" + ShellPath(bin()) +
                     " /usr/bin/env --ignore-signal=CHLD " +
                     ShellPath(kProgram) + " >" + ShellPath(out() / "run.out") +
                     " 2>" + ShellPath(out() / "run.err")));
  EXPECT_EQ("", Err());
  EXPECT_EQ(ScriptFor(kShellAnswers),
            EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
}

// A file-size limit the new archive would pass: the write fails and is
// said, the old archive stays as it was and no temporary archive is left.
TEST_F(Around, AFileSizeLimitIsAFailedWriteNotAnEnd) {
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::create_directory(work() / "maps");
  ASSERT_EQ(0, Shell("head -c 2000000 /dev/urandom >" +
                     ShellPath(work() / "maps" / "big.bin")));
  EXPECT_EQ(1, Shell("ulimit -f 1000 && " + Command(kShellAnswers, "run")));
  const std::string err = Err();
  EXPECT_EQ(0U, err.find("tarvelin: ")) << err;
  EXPECT_NE(std::string::npos, err.find(": File too large")) << err;
  EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
}

// zip asks for the next part forever where a disk number other than the
// first is in the zip64 records or an entry's zip64 extra field, too: each
// is refused before zip starts, and the run ends. The stand-in cuts zip's
// prompts short, so that a run that starts it ends all the same.
TEST_F(Around, ZipIsNotStartedWhereAZip64FieldNamesAnotherDisk) {
  ZipScript(
      "/usr/bin/touch ../zip-ran\n"
      "/usr/bin/zip \"$@\" </dev/null | /usr/bin/head -c 4000\n");
  const auto with = [](const std::function<void(zip_test::HandDisks*)>& set) {
    zip_test::HandDisks disks;
    set(&disks);
    return zip_test::HandArchiveNamingDisks(disks);
  };
  struct Row {
    std::string what;
    std::string bytes;
    bool zip_asks;  // the real zip asks for another part of this one
  };
  const Row rows[] = {
      {"a central header's zip64 extra field naming disk 1",
       with([](zip_test::HandDisks* d) {
         d->extra_disk_given = true;
         d->extra_disk = 1;
       }),
       true},
      {"a locator putting the zip64 end record on disk 1",
       with([](zip_test::HandDisks* d) {
         d->zip64_records = true;
         d->locator_end_disk = 1;
       }),
       true},
      {"a zip64 extra field naming disk 1 after the local header's offset",
       with([](zip_test::HandDisks* d) {
         d->extra_disk_given = true;
         d->offset_first = true;
         d->extra_disk = 1;
       }),
       true},
      {"a zip64 end record whose offset points at a header on disk 1",
       with([](zip_test::HandDisks* d) {
         d->zip64_records = true;
         d->zip64_offset_into_name = true;
       }),
       true},
      {"a zip64 end record putting the directory on disk 1",
       with([](zip_test::HandDisks* d) {
         d->zip64_records = true;
         d->zip64_directory_disk = 1;
       }),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    fs::remove(scratch_.path() / "zip-ran");
    if (row.zip_asks) {
      EXPECT_NE(std::string::npos,
                ZipAloneSays(row.bytes).find(
                    fs::path(kArchiveName).stem().string() + ".z02"));
    }
    WriteFile(work() / kArchiveName, row.bytes);
    EXPECT_EQ(1, Shell("timeout 20 sh -c " +
                       ShellQuoted(Command(kShellAnswers, "run"))));
    EXPECT_EQ(
        "tarvelin: " + kArchiveName + " was not made: the existing " +
            kArchiveName +
            " is "
            "a part of an archive split over several disks, which zip cannot "
            "update; the script is kept in " +
            kScriptFile + "\n",
        Err());
    EXPECT_FALSE(fs::exists(scratch_.path() / "zip-ran"));
    EXPECT_EQ(row.bytes, ReadFile(work() / kArchiveName));
    EXPECT_EQ(ScriptFor(kShellAnswers), ReadFile(work() / kScriptFile));
  }
}

// An old archive that lists the script twice: zip updates the first entry
// and leaves the second, which readers that take the last of a name load.
// The run says so and keeps the script.
TEST_F(Around, ZipLeavingTheScriptTwiceIsNoSuccess) {
  WriteFile(work() / kArchiveName,
            zip_test::HandArchive({{kScriptFile, "first\n"},
                                   {"other.txt", "mine\n"},
                                   {kScriptFile, "second\n"}}));
  RealZip();
  EXPECT_EQ(1, Run(kShellAnswers));
  EXPECT_EQ("tarvelin: zip reported success; " + kArchiveName +
                " was updated, but the "
                "archive holds " +
                kScriptFile + " 2 times; the script is kept in " + kScriptFile +
                "\n",
            Err());
  const std::string script = ScriptFor(kShellAnswers);
  EXPECT_EQ(script, ReadFile(work() / kScriptFile));
  // What zip made: the first entry updated, the second as it was.
  zip_test::Decoded read;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(ReadFile(work() / kArchiveName), &read, &why))
      << why;
  std::vector<std::string> names;
  for (const auto& entry : read.central) {
    names.push_back(entry.name);
  }
  EXPECT_EQ((std::vector<std::string>{kScriptFile, "other.txt", kScriptFile,
                                      "maps/"}),
            names);
}

// A zip that answers 0 but dropped exactly one other entry is no success
// either.
TEST_F(Around, ZipLosingOneOtherEntryIsNoSuccess) {
  MakeArchiveWithAnotherEntry();
  ZipScript(
      "/usr/bin/zip -q \"$@\" || exit $?\n"
      "exec /usr/bin/zip -qd ./" +
      kArchiveName + " other/readme.txt\n");
  EXPECT_EQ(1, Run(kShellAnswers));
  EXPECT_EQ("tarvelin: zip reported success; " + kArchiveName +
                " was updated and holds "
                "the new script, but lost 1 of its other entries "
                "(other/readme.txt); the "
                "script is kept in " +
                kScriptFile + "\n",
            Err());
  EXPECT_EQ(ScriptFor(kShellAnswers), ReadFile(work() / kScriptFile));
}

// After zip, whatever it answered, the archive is looked at again, and the
// message says what zip answered and what the archive is now: as it was, not
// made, made or updated with or without the new script and what it lost, or
// gone. Each is a failed run: status 1, the script kept.
TEST_F(Around, WhatZipLeftIsSaidAsItIs) {
  enum class After { kNone, kAsBefore, kHoldsTheScript, kSomethingElse };
  struct Row {
    std::string what;
    std::string before;  // the archive's bytes before the run; "" for none
    std::string zip;     // the stand-in's shell words
    std::string said;    // between "tarvelin: " and "; the script is kept"
    After after;
  };
  const std::string other = zip_test::HandArchive(
      {{"other/", ""}, {"other/readme.txt", "Kept as it was\n"}});
  const std::string five = zip_test::HandArchive({{"a.txt", "a"},
                                                  {"b.txt", "b"},
                                                  {"c.txt", "c"},
                                                  {"d.txt", "d"},
                                                  {"e.txt", "e"}});
  // An archive of no entries: its end record alone.
  WriteFile(scratch_.path() / "empty.zip", "PK\5\6" + std::string(18, '\0'));
  const std::string lost_other =
      "2 of its other entries (other/, other/readme.txt)";
  const Row rows[] = {
      {"0, and no archive made", "", "exit 0\n", "zip made no " + kArchiveName,
       After::kNone},
      {"0, and the old archive as it was", other, "exit 0\n",
       kArchiveName +
           " was not made: zip reported success but the archive "
           "does not hold " +
           kScriptFile,
       After::kAsBefore},
      {"12, and the old archive as it was", other, "exit 12\n",
       kArchiveName + " was not made: zip exited with status 12",
       After::kAsBefore},
      {"0, and the archive emptied", other,
       "/bin/cp ../empty.zip zi.tmp && /bin/mv zi.tmp ./" + kArchiveName + "\n",
       "zip reported success; " + kArchiveName +
           " was updated, but the archive "
           "does not hold " +
           kScriptFile + ", and lost " + lost_other,
       After::kSomethingElse},
      {"0, and the archive removed", other, "/bin/rm ./" + kArchiveName + "\n",
       "zip reported success; " + kArchiveName + " is gone, and with it " +
           lost_other,
       After::kNone},
      {"0, and the archive overwritten with what is no archive", other,
       "echo 'no archive' >./" + kArchiveName + "\n",
       "zip reported success; " + kArchiveName +
           " was replaced, and the archive "
           "cannot be read: no end of central directory record at the end",
       After::kSomethingElse},
      {"12, after updating the archive", other,
       "/usr/bin/zip -q \"$@\" || exit 125\nexit 12\n",
       "zip exited with status 12; " + kArchiveName +
           " was updated and holds the "
           "new script",
       After::kHoldsTheScript},
      {"ended by a signal, after making the archive", "",
       "/usr/bin/zip -q \"$@\" || exit 125\nkill -9 $$\n",
       "zip was ended by signal 9 (Killed); " + kArchiveName +
           " was made and holds "
           "the new script",
       After::kHoldsTheScript},
      {"0, after starting afresh from maps alone", five,
       "/bin/rm ./" + kArchiveName + "\nexec /usr/bin/zip -q \"$@\"\n",
       "zip reported success; " + kArchiveName +
           " was updated and holds the new "
           "script, but lost 5 of its other entries (a.txt, b.txt, c.txt and 2 "
           "more)",
       After::kHoldsTheScript},
  };
  const std::string script = ScriptFor(kShellAnswers);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    if (!row.before.empty()) {
      WriteFile(work() / kArchiveName, row.before);
    }
    ZipScript(row.zip);
    EXPECT_EQ(1, Run(kShellAnswers));
    const std::string err = Err();
    const std::string line = "tarvelin: " + row.said +
                             "; the script is kept in " + kScriptFile + "\n";
    // zip may have spoken first; ours is the last line.
    ASSERT_GE(err.size(), line.size()) << err;
    EXPECT_EQ(line, err.substr(err.size() - line.size()));
    EXPECT_EQ(script, ReadFile(work() / kScriptFile));
    const std::string archive = ReadFile(work() / kArchiveName);
    switch (row.after) {
      case After::kNone:
        EXPECT_FALSE(fs::exists(work() / kArchiveName));
        break;
      case After::kAsBefore:
        EXPECT_EQ(row.before, archive);
        break;
      case After::kHoldsTheScript:
        EXPECT_EQ(script, EntryOf(archive, kScriptFile));
        break;
      case After::kSomethingElse: {
        std::string bytes;
        std::string why;
        EXPECT_NE(row.before, archive);
        EXPECT_FALSE(zip_test::EntryNamed(archive, kScriptFile, &bytes, &why));
        break;
      }
    }
  }
}

// zip leaves out a file in maps it cannot open, updates the archive all the
// same and answers 18: the message says that the archive holds the new
// script and its other entries but not that file, and the run fails with
// the script kept. Root opens any file, so root runs the program as nobody.
TEST_F(Around, ZipThatCouldNotReadAFileSaysWhatTheArchiveHolds) {
  MakeArchiveWithAnotherEntry();
  fs::create_directory(work() / "maps");
  WriteFile(work() / "maps" / "secret.txt", "secret\n");
  fs::permissions(work() / "maps" / "secret.txt", fs::perms::none);
  std::string as;
  if (geteuid() == 0) {
    ASSERT_EQ(0, Shell("chown -R 65534:65534 " + ShellPath(work())));
    as = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const int status = Shell(
      "cd " + ShellPath(work()) + " && printf '" + kShellAnswers + "' | " + as +
      "/usr/bin/env PATH=/usr/bin:/bin " + ShellPath(kProgram) + " >" +
      ShellPath(out() / "run.out") + " 2>" + ShellPath(out() / "run.err"));
  fs::permissions(work() / "maps" / "secret.txt", fs::perms::owner_read,
                  fs::perm_options::add);
  EXPECT_EQ(1, status);
  // zip's own warning names the file.
  EXPECT_NE(std::string::npos,
            ReadFile(out() / "run.out")
                .find("could not open for reading: maps/secret.txt"));
  const std::string err = Err();
  const std::string line =
      "tarvelin: zip could not read some files in maps (status 18); " +
      kArchiveName +
      " was updated and holds the new script, but not those "
      "files; the script is kept in " +
      kScriptFile + "\n";
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(line, err.substr(err.size() - line.size()));
  const std::string archive = ReadFile(work() / kArchiveName);
  const std::string script = ScriptFor(kShellAnswers);
  EXPECT_EQ(script, EntryOf(archive, kScriptFile));
  EXPECT_EQ("Kept as it was\n", EntryOf(archive, "other/readme.txt"));
  std::string bytes;
  std::string why;
  EXPECT_FALSE(zip_test::EntryNamed(archive, "maps/secret.txt", &bytes, &why));
  EXPECT_EQ(script, ReadFile(work() / kScriptFile));
}

// zip's archive of 65,535 entries has a count of 0xFFFF and no zip64
// records: a plain archive, which every reader reads, and no zip64 one.
// Without zip, the archive without zip reads such an archive too, and
// refuses in its own words what adding the script to it would need: zip64.
TEST_F(Around, AnArchiveOf65535EntriesIsAPlainArchive) {
  const std::string full = zip_test::HandArchiveOfMany(65535);
  WriteFile(work() / kArchiveName, full);
  EXPECT_EQ(1, Run(kShellAnswers));
  EXPECT_EQ(
      "tarvelin: " + kArchiveName +
          " was not made: zip was not found; cannot make "
          "the archive: with entry \"maps/\" the archive would hold more than "
          "65,535 entries, and zip64 archives are not made; the script is kept "
          "in " +
          kScriptFile + "\n",
      Err());
  EXPECT_EQ(full, ReadFile(work() / kArchiveName));

  // zip adds maps/ and the script to 65,533 entries.
  WriteFile(work() / kArchiveName, zip_test::HandArchiveOfMany(65533));
  RealZip();
  EXPECT_EQ(0, Run(kShellAnswers));
  EXPECT_EQ("", Err());
  const std::string made = ReadFile(work() / kArchiveName);
  // The end record counts 0xFFFF entries, and no zip64 locator is before it.
  ASSERT_LT(42u, made.size());
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4),
            made.substr(made.size() - 14, 4));
  EXPECT_NE(std::string("PK\6\7", 4), made.substr(made.size() - 42, 4));
  EXPECT_EQ(ScriptFor(kShellAnswers), EntryOf(made, kScriptFile));
  EXPECT_FALSE(fs::exists(work() / "maps"));
}

// An archive with a second name is written in place (copied into); a
// signal while that copy runs waits for it. strace stops the copy where it
// is wanted: the kernel's copy refused, so the copy goes in pieces, and the
// signal sent as the second piece is written into the archive.
class InPlaceCopy : public Around {
 protected:
  void SetUp() override {
    Around::SetUp();
    if (Shell("command -v strace >" + ShellPath(out() / "strace")) != 0) {
      GTEST_SKIP() << "strace is not installed";
    }
    strace_ = ReadFile(out() / "strace");
    strace_.erase(strace_.find_last_not_of('\n') + 1);
    MakeArchiveWithAnotherEntry();
    fs::create_hard_link(work() / kArchiveName, work() / "second.pk3");
    fs::create_directory(work() / kMapsName);
    ASSERT_EQ(0, Shell("head -c 1000000 /dev/urandom >" +
                       ShellPath(work() / kMapsName / "big.bin")));
  }

  // Runs the program under strace, `signal` sent as it enters the second
  // piece of the copy into the archive; its exit status.
  int RunSignalledMidCopy(const std::string& signal) const {
    return Shell("cd " + ShellPath(work()) + " && printf '" + kShellAnswers +
                 "' | PATH=" + ShellPath(bin()) + " " + ShellQuoted(strace_) +
                 " -f -qq -o /dev/null -P " + ShellPath(work() / kArchiveName) +
                 " -e trace=copy_file_range,pwrite64"
                 " -e inject=copy_file_range:error=EXDEV"
                 " -e inject=pwrite64:signal=" +
                 signal + ":when=2 " + ShellPath(kProgram) + " >" +
                 ShellPath(out() / "run.out") + " 2>" +
                 ShellPath(out() / "run.err"));
  }

  // Whether both names lead to one file that reads whole and holds the
  // script of `answers`, the other entry and maps/big.bin.
  void ExpectTheUpdatedArchiveUnderBothNames(const std::string& answers) {
    EXPECT_TRUE(fs::equivalent(work() / kArchiveName, work() / "second.pk3"));
    const std::string archive = ReadFile(work() / kArchiveName);
    EXPECT_EQ(ScriptFor(answers), EntryOf(archive, kScriptFile));
    EXPECT_EQ("Kept as it was\n", EntryOf(archive, "other/readme.txt"));
    EXPECT_EQ(ReadFile(work() / kMapsName / "big.bin"),
              EntryOf(archive, "maps/big.bin"));
    ExpectZipReadersAccept(work() / kArchiveName);
  }

  std::string strace_;
};

// SIGINT, SIGTERM or SIGHUP during the copy: the copy and its flush end
// first, then the run ends as the signal ends it, the archive whole under
// both names and nothing of the program's left.
TEST_F(InPlaceCopy, ASignalWaitsForTheCopy) {
  for (const auto& [signal, number] :
       {std::pair<std::string, int>{"TERM", 15}, {"HUP", 1}, {"INT", 2}}) {
    SCOPED_TRACE(signal);
    fs::remove(work() / kScriptFile);
    EXPECT_EQ(128 + number, RunSignalledMidCopy(signal));
    EXPECT_EQ("", Err());
    ExpectTheUpdatedArchiveUnderBothNames(kShellAnswers);
    EXPECT_EQ("", OwnNamesLeft());
  }
}

// SIGKILL during the copy leaves the archive damaged and the complete new
// archive under a name of the program's; the next run finishes the copy
// from it, says so, and then does its own job.
TEST_F(InPlaceCopy, TheNextRunFinishesACopyCutOffByAKill) {
  EXPECT_EQ(128 + 9, RunSignalledMidCopy("KILL"));
  const std::string left = OwnNamesLeft();
  ASSERT_NE("", left);
  zip_test::Decoded read;
  std::string why;
  EXPECT_FALSE(zip_test::Decode(ReadFile(work() / "second.pk3"), &read, &why));
  // The run before the kill flushed what it kept.
  EXPECT_EQ(
      ScriptFor(kShellAnswers),
      EntryOf(ReadFile(work() / left.substr(0, left.size() - 1)), kScriptFile));

  EXPECT_EQ(0, Run(PrintfFormat(AnswersFor(1, 2, 8))));
  EXPECT_EQ(
      "tarvelin: " + kArchiveName +
          " was left damaged by a run that was "
          "ended while it wrote the archive in place; it was written again "
          "from " +
          left.substr(0, left.size() - 1) + ", which that run kept\n" +
          kMadeWithoutZip,
      Err());
  ExpectTheUpdatedArchiveUnderBothNames(PrintfFormat(AnswersFor(1, 2, 8)));
  EXPECT_EQ("", OwnNamesLeft());
}

// Where the archive does not read whole and no leftover of the program's
// is what was being copied into it, the run refuses and names the
// leftover; neither file is touched, and the archive stays damaged only
// as it was.
TEST_F(InPlaceCopy, ALeftoverThatIsNoCutOffCopyIsNeverRemoved) {
  struct Row {
    std::string what;
    std::string leftover;
  };
  const std::string archive = ReadFile(work() / kArchiveName);
  const Row rows[] = {
      {"a leftover that is no archive", "not an archive"},
      {"a whole archive the damaged one does not begin as",
       zip_test::HandArchive({{"else.txt", "something else\n"}})},
  };
  const std::string name = "." + kArchiveName + ".tarvelin-0123456789ab";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string damaged = archive.substr(0, archive.size() - 10);
    WriteFile(work() / "second.pk3", damaged);
    WriteFile(work() / name, row.leftover);
    EXPECT_EQ(1, Run(PrintfFormat(AnswersFor(1, 2, 8))));
    const std::string err = Err();
    EXPECT_EQ(0u, err.find("tarvelin: " + kArchiveName +
                           " cannot be read as a zip archive ("))
        << err;
    EXPECT_NE(std::string::npos,
              err.find("), and " + name +
                       ", left beside it by a run that was ended, is no "
                       "complete archive that was being written into it; "
                       "both are kept as they are\n"))
        << err;
    EXPECT_EQ(damaged, ReadFile(work() / kArchiveName));
    EXPECT_EQ(row.leftover, ReadFile(work() / name));
    EXPECT_FALSE(fs::exists(work() / kScriptFile));
  }
}

// zip writes an archive with other names in place: the same file, and it
// may be of the same size. What the archive holds tells whether zip left it
// as it was (here a stand-in writes what the real zip makes, stored, over
// an archive of the same size whose script differs).
TEST_F(Around, AnUpdateInPlaceOfTheSameSizeIsSaidAsAnUpdate) {
  const std::string script = ScriptFor(kShellAnswers);
  const fs::path source = scratch_.path() / "source";
  fs::create_directories(source / kMapsName);
  WriteFile(source / kScriptFile, std::string(script.size(), 'x'));
  ASSERT_EQ(0, Shell("cd " + ShellPath(source) +
                     " && /usr/bin/zip -q -0 -r ../before.zip maps"));
  const std::string before = ReadFile(scratch_.path() / "before.zip");
  struct Row {
    std::string what;
    std::string zip;   // the stand-in's shell words
    std::string said;  // between "tarvelin: " and "; the script is kept"
    bool updated;
  };
  const std::string write_in_place =
      "/bin/rm -f ../made.zip && /usr/bin/zip -q -0 -r ../made.zip ./maps && "
      "/bin/cat ../made.zip >./" +
      kArchiveName + "\n";
  const Row rows[] = {
      {"18, the archive written in place", write_in_place + "exit 18\n",
       "zip could not read some files in maps (status 18); " + kArchiveName +
           " "
           "was updated and holds the new script, but not those files",
       true},
      {"12, the archive written in place", write_in_place + "exit 12\n",
       "zip exited with status 12; " + kArchiveName +
           " was updated and holds the "
           "new script",
       true},
      {"12, the archive written over with its own bytes",
       "/bin/cat ./" + kArchiveName +
           " >../same.zip && /bin/cat ../same.zip >./" + kArchiveName +
           "\nexit 12\n",
       kArchiveName + " was not made: zip exited with status 12", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    WriteFile(work() / kArchiveName, before);
    fs::create_hard_link(work() / kArchiveName, work() / "second.pk3");
    ZipScript(row.zip);
    EXPECT_EQ(1, Run(kShellAnswers));
    const std::string line = "tarvelin: " + row.said + kKept;
    EXPECT_EQ(line, Err());
    EXPECT_TRUE(fs::equivalent(work() / kArchiveName, work() / "second.pk3"));
    const std::string archive = ReadFile(work() / kArchiveName);
    // The case is real: same file, same size, other bytes.
    ASSERT_EQ(before.size(), archive.size());
    if (row.updated) {
      EXPECT_NE(before, archive);
      EXPECT_EQ(script, EntryOf(archive, kScriptFile));
    } else {
      EXPECT_EQ(before, archive);
    }
  }
}

// A closing terminal sends SIGHUP to its foreground process group; zip, in
// a group of its own, gets SIGTERM from the run instead, on which it removes
// its temporary file. So does SIGHUP to the run alone. The real zip, at
// work on a large file.
TEST_F(Around, AHangupWhileZipWorksLeavesNoZipTemporaryFile) {
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::create_directory(work() / kMapsName);
  ASSERT_EQ(0, Shell("head -c 60000000 /dev/urandom >" +
                     ShellPath(work() / kMapsName / "big.bin")));
  RealZip();
  WriteFile(out() / "answers", kAnswers);
  struct Row {
    std::string what;
    std::string kill;  // shell words, the run's pid in $p
  };
  const Row rows[] = {
      {"to the run's process group", "kill -HUP -$p"},
      {"to the run alone", "kill -HUP $p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(work() / kScriptFile);
    // The run leads a session of its own, as on a terminal.
    EXPECT_EQ(128 + 1,
              Shell("cd " + ShellPath(work()) + " && PATH=" + ShellPath(bin()) +
                    " /usr/bin/setsid " + ShellPath(kProgram) + " <" +
                    ShellPath(out() / "answers") + " >" +
                    ShellPath(out() / "run.out") + " 2>" +
                    ShellPath(out() / "run.err") + " & p=$!; " +
                    WaitForZipsTemporaryFile("$p") + row.kill +
                    "; wait $p; exit $?"));
    EXPECT_EQ(ListingOf({kMapsName, kArchiveName}), Listing(work()));
    EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  }
}

// zip killed (here by SIGKILL from outside) leaves its temporary file: the
// run removes the one that appeared while zip ran, and only that one; a
// file of such a name that was there before stays.
TEST_F(Around, ZipsTemporaryFileLeftByItsDeathIsRemoved) {
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::create_directory(work() / kMapsName);
  ASSERT_EQ(0, Shell("head -c 60000000 /dev/urandom >" +
                     ShellPath(work() / kMapsName / "big.bin")));
  WriteFile(work() / "ziPLAYER", "the player's");
  ZipScript("/usr/bin/zip \"$@\" & z=$!\n" + WaitForZipsTemporaryFile("$z") +
            "/bin/ls " + ShellPath(work()) + " >" + ShellPath(out() / "seen") +
            "\nkill -KILL $z\nwait $z\n");
  EXPECT_EQ(1, Run(kAnswers));
  // The case is real: zip's file was there besides the player's.
  const std::string seen = ReadFile(out() / "seen");
  std::size_t zip_names = 0;
  for (std::size_t at = 0; at < seen.size();
       at = seen.find('\n', at) == std::string::npos
                ? seen.size()
                : seen.find('\n', at) + 1) {
    if (seen.compare(at, 2, "zi") == 0) {
      ++zip_names;
    }
  }
  EXPECT_EQ(2u, zip_names) << seen;
  // The shell that ran the stand-in may have said "Killed" first.
  const std::string line = kNotMade + "zip exited with status 137" + kKept;
  const std::string err = Err();
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(line, err.substr(err.size() - line.size()));
  EXPECT_EQ(ListingOf({kMapsName, kArchiveName, "ziPLAYER"}), Listing(work()));
  EXPECT_EQ("the player's", ReadFile(work() / "ziPLAYER"));
  EXPECT_EQ(before, ReadFile(work() / kArchiveName));
}

// Where the script's new file has a name from the start (no /proc here:
// strace makes the look at it fail), a signal before its rename removes it
// as it removes the temporary archive: nothing of the program's is left in
// maps, and the script's other name keeps its bytes.
TEST_F(Around, ASignalRemovesTheScriptsNewFile) {
  if (Shell("command -v strace >" + ShellPath(out() / "strace")) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  std::string strace = ReadFile(out() / "strace");
  strace.erase(strace.find_last_not_of('\n') + 1);
  fs::create_directory(work() / kMapsName);
  WriteFile(work() / kScriptFile, "the old script\n");
  fs::create_hard_link(work() / kScriptFile, work() / "deployed.gsc");
  // The first rename of the run is the script's; it is refused, and the
  // signal comes as it is tried.
  EXPECT_EQ(128 + 15,
            Shell("cd " + ShellPath(work()) + " && printf '" + kShellAnswers +
                  "' | PATH=" + ShellPath(bin()) + " " + ShellQuoted(strace) +
                  " -f -qq -o /dev/null -e trace=access,rename"
                  " -e inject=access:error=ENOENT"
                  " -e inject=rename:error=EINTR:signal=TERM:when=1 " +
                  ShellPath(kProgram) + " >" + ShellPath(out() / "run.out") +
                  " 2>" + ShellPath(out() / "run.err")));
  EXPECT_EQ("", Err());
  EXPECT_EQ("_loadout.gsc", Listing(work() / kMapsName));
  EXPECT_EQ("the old script\n", ReadFile(work() / "deployed.gsc"));
}

// A new script file a killed run left in maps is the program's own, and
// is never packed: it goes before maps is listed, with zip and without;
// a file of a name that only looks alike is the player's, packed and kept.
TEST_F(Around, TheScriptsLeftoverIsNeverPacked) {
  for (const bool with_zip : {false, true}) {
    SCOPED_TRACE(with_zip ? "zip" : "no zip");
    fs::remove_all(work());
    fs::create_directories(work() / kMapsName);
    fs::remove(bin() / "zip");
    if (with_zip) {
      RealZip();
    }
    WriteFile(work() / kMapsName / "._loadout.gsc.tarvelin-0123456789ab",
              "left by a killed run\n");
    WriteFile(work() / kMapsName / "._loadout.gsc.tarvelin-new", "mine\n");
    EXPECT_EQ(0, Run(kShellAnswers));
    const std::string archive = ReadFile(work() / kArchiveName);
    zip_test::Decoded read;
    std::string why;
    ASSERT_TRUE(zip_test::Decode(archive, &read, &why)) << why;
    std::set<std::string> names;
    for (const auto& entry : read.central) {
      names.insert(entry.name);
    }
    EXPECT_EQ((std::set<std::string>{kMapsName + "/",
                                     kMapsName + "/._loadout.gsc.tarvelin-new",
                                     kScriptFile}),
              names);
    EXPECT_EQ("._loadout.gsc.tarvelin-new", Listing(work() / kMapsName));
  }
}

// A read-only archive its user may not write: zip refuses it (status 15)
// and leaves it; without zip it is refused too, untouched, in words that
// say what to do. Root writes any file: as root zip updates it, and so
// does the run without zip. Root runs the ordinary user's case as nobody.
TEST_F(Around, AReadOnlyArchiveIsRefusedAsZipRefusesIt) {
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::permissions(work() / kArchiveName, fs::perms::owner_read |
                                             fs::perms::group_read |
                                             fs::perms::others_read);
  std::string as;
  if (geteuid() == 0) {
    ASSERT_EQ(0, Shell("chown -R 65534:65534 " + ShellPath(work())));
    as = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const auto run = [&](const std::string& who, const std::string& path) {
    return Shell("cd " + ShellPath(work()) + " && printf '" + kShellAnswers +
                 "' | " + who + "/usr/bin/env PATH=" + path + " " +
                 ShellPath(kProgram) + " >" + ShellPath(out() / "run.out") +
                 " 2>" + ShellPath(out() / "run.err"));
  };
  // The real zip, as the ordinary user.
  EXPECT_EQ(1, run(as, "/usr/bin:/bin"));
  EXPECT_NE(std::string::npos,
            ReadFile(out() / "run.out")
                .find("zip error: Could not create output file"));
  EXPECT_EQ(kNotMade + "zip exited with status 15" + kKept, Err());
  EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  EXPECT_EQ(1, run(as, ShellPath(bin())));
  EXPECT_EQ(kNotMade + "zip was not found; the existing " + kArchiveName +
                " is read-only (Permission denied); make it writable and run "
                "tarvelin again" +
                kKept,
            Err());
  EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  EXPECT_EQ(ListingOf({kMapsName, kArchiveName}), Listing(work()));
  if (geteuid() == 0) {
    EXPECT_EQ(0, run("", ShellPath(bin())));
    EXPECT_EQ(kMadeWithoutZip, Err());
    const std::string archive = ReadFile(work() / kArchiveName);
    EXPECT_EQ(ScriptFor(kShellAnswers), EntryOf(archive, kScriptFile));
    EXPECT_EQ("Kept as it was\n", EntryOf(archive, "other/readme.txt"));
    EXPECT_EQ(
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
        fs::status(work() / kArchiveName).permissions());
  }
}

// A name in maps whose path, as zip names it (./maps/...), is past the
// system's limit: zip says it matched nothing, leaves it out and goes on;
// so does the run without zip, with zip's very line, on standard output
// before its adding: lines.
TEST_F(Around, ANamePastTheSystemsLimitIsLeftOutAsZipLeavesIt) {
  // 17 directories of 250 letters: the 17th is past 4,096 bytes.
  const std::string deep = ShellQuoted(
      "mkdir -p maps && cd maps && n=$(printf 'd%.0s' $(seq 1 250)) && "
      "for i in $(seq 1 16); do mkdir $n && cd $n || exit 1; done && "
      "echo deep >f.txt && mkdir $n && echo deeper >$n/g.txt");
  const fs::path zip_alone = scratch_.path() / "zip-alone";
  fs::create_directory(zip_alone);
  // bash: dash's cd refuses a path this long.
  ASSERT_EQ(0,
            Shell("cd " + ShellPath(zip_alone) + " && /bin/bash -c " + deep));
  ASSERT_EQ(0, Shell("cd " + ShellPath(work()) + " && /bin/bash -c " + deep));
  ASSERT_EQ(0, Shell("cd " + ShellPath(zip_alone) + " && /usr/bin/zip -r ./" +
                     kArchiveName + " ./" + kMapsName + " >../zip.out"));
  const std::string zip_out = ReadFile(scratch_.path() / "zip.out");
  const std::string warning = zip_out.substr(0, zip_out.find('\n') + 1);
  ASSERT_EQ(0u, warning.find("\tzip warning: name not matched: ./maps/ddd"))
      << warning;
  const auto names = [](const fs::path& archive) {
    zip_test::Decoded read;
    std::string why;
    EXPECT_TRUE(zip_test::Decode(ReadFile(archive), &read, &why)) << why;
    std::set<std::string> found;
    for (const auto& entry : read.central) {
      found.insert(entry.name);
    }
    return found;
  };
  std::set<std::string> expected = names(zip_alone / kArchiveName);
  ASSERT_EQ(18u, expected.size());  // maps/, 16 directories and f.txt
  expected.insert(kScriptFile);

  EXPECT_EQ(0, Run(kShellAnswers));
  EXPECT_EQ(kMadeWithoutZip, Err());
  const std::string said = ReadFile(out() / "run.out");
  const std::size_t at = said.find("\tzip warning:");
  ASSERT_NE(std::string::npos, at) << said;
  EXPECT_EQ(warning, said.substr(at, warning.size()));
  EXPECT_EQ(at + warning.size(), said.find("  adding: maps/ (stored 0%)\n"));
  EXPECT_EQ(expected, names(work() / kArchiveName));
}

// An empty entry in PATH, first, last or between two, stands for the
// current folder, as the shell takes it: a zip there, the only one, is
// found and runs.
TEST_F(Around, AnEmptyPathEntryIsTheCurrentFolder) {
  const std::string nowhere = ShellPath(scratch_.path() / "nowhere");
  for (const std::string& path :
       {":" + nowhere, nowhere + ":", nowhere + "::" + nowhere + "2"}) {
    SCOPED_TRACE(path);
    fs::remove_all(work());
    fs::create_directory(work());
    fs::remove(scratch_.path() / "zip-ran");
    WriteFile(work() / "zip",
              "#!/bin/sh\n/usr/bin/touch ../zip-ran\n"
              "exec /usr/bin/zip \"$@\"\n");
    fs::permissions(work() / "zip", fs::perms::owner_all);
    EXPECT_EQ(0,
              Shell("cd " + ShellPath(work()) + " && printf '" + kShellAnswers +
                    "' | "
                    "PATH=" +
                    path + " " + ShellPath(kProgram) + " >" +
                    ShellPath(out() / "run.out") + " 2>" +
                    ShellPath(out() / "run.err")));
    EXPECT_EQ("", Err());
    EXPECT_TRUE(fs::exists(scratch_.path() / "zip-ran"));
    EXPECT_EQ(ScriptFor(kShellAnswers),
              EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
  }
}

// In a sticky folder (as /tmp is) an ordinary user may write another
// user's archive but not rename a file over it: the run fails naming the
// archive, not its temporary file, which is gone; the archive stays as it
// was, and nothing of the program's or zip's is left. Root sets the
// folder up and runs the program as nobody.
TEST_F(Around, ARenameTheStickyFolderRefusesNamesTheArchive) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the folder and the archive must belong to another user";
  }
  const std::string before = MakeArchiveWithAnotherEntry();
  fs::permissions(work() / kArchiveName,
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::group_write |
                      fs::perms::others_read | fs::perms::others_write);
  fs::permissions(work(), fs::perms::all | fs::perms::sticky_bit);
  struct Row {
    std::string what;
    std::string path;
    std::string said;  // between "tarvelin: " and "; the script is kept"
  };
  const Row rows[] = {
      {"without zip", ShellPath(bin()),
       kArchiveName + " was not made: zip was not found; cannot write " +
           kArchiveName + ": Operation not permitted"},
      {"with zip", "/usr/bin:/bin",
       kArchiveName + " was not made: zip exited with status 15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work() / kMapsName);
    EXPECT_EQ(1,
              Shell("cd " + ShellPath(work()) + " && printf '" + kShellAnswers +
                    "' | /usr/bin/setpriv --reuid=65534 "
                    "--regid=65534 --clear-groups /usr/bin/env PATH=" +
                    row.path + " " + ShellPath(kProgram) + " >" +
                    ShellPath(out() / "run.out") + " 2>" +
                    ShellPath(out() / "run.err")));
    const std::string line = "tarvelin: " + row.said + kKept;
    const std::string err = Err();
    ASSERT_GE(err.size(), line.size()) << err;
    EXPECT_EQ(line, err.substr(err.size() - line.size()));
    EXPECT_EQ(before, ReadFile(work() / kArchiveName));
    EXPECT_EQ(ListingOf({kMapsName, kArchiveName}), Listing(work()));
  }
}

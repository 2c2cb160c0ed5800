// The switches and exit statuses as the README, the manual page and --help
// say them: the same in all three, and the program's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "console_window.h"
#include "driver.h"
#include "folder_lock.h"
#include "plain_support.h"

namespace fs = std::filesystem;

namespace {

// Resolved before any test changes directory (under Wine the Unix path
// names the file only from the drive ctest starts us on).
const fs::path kSourceDir = fs::absolute(TARVELIN_SOURCE_DIR);

std::string Help() {
  std::istringstream no_input;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(kExitSuccess, RunTarvelin({"--help"}, no_input, out, err));
  return out.str();
}

// The text of `text` from the first `begin` to the first `end` after it
// ("" where `begin` is not there; to the end where `end` is not).
std::string Between(const std::string& text, const std::string& begin,
                    const std::string& end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) {
    return "";
  }
  const std::size_t to = text.find(end, from + begin.size());
  return text.substr(from,
                     to == std::string::npos ? std::string::npos : to - from);
}

// Every match of `pattern`'s first group in `text`.
std::set<std::string> Matches(const std::string& text,
                              const std::string& pattern) {
  std::set<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// A switch as a word: --help, -h, /?, -?, /help.
const char kSwitch[] = R"(((?:--?|/)[a-z?]+))";

// The manual page with its escaped hyphens as hyphens.
std::string ManualPage() {
  const std::string page = ReadFile(kSourceDir / "doc" / "tarvelin.1");
  return std::regex_replace(page, std::regex(R"(\\-)"), "-");
}

std::string Readme() { return ReadFile(kSourceDir / "README.md"); }

std::string Seconds(std::chrono::milliseconds wait) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

}  // namespace

TEST(Documents, NameTheSwitchesOfHelp) {
  // --help lists its switches under "Options:"; the Windows ones are there
  // on Windows alone.
  const std::set<std::string> help =
      Matches(Between(Help(), "Options:", "Exit status:"),
              std::string("[ ,]") + kSwitch);
  // The README names them in one sentence, the Windows ones after "on
  // Windows"; the manual page in OPTIONS, the Windows ones after "On
  // Windows,".
  const std::string readme =
      Between(Readme(), "The only arguments are", "refused with exit");
  const std::string manual = Between(ManualPage(), ".SH OPTIONS", ".SH ");
  const std::string tick = "`";
  std::set<std::string> readme_all = Matches(readme, tick + kSwitch + tick);
  const std::set<std::string> readme_windows =
      Matches(Between(readme, "on Windows", ")"), tick + kSwitch + tick);
  std::set<std::string> manual_all =
      Matches(manual, std::string("[ \"]") + kSwitch);
  const std::set<std::string> manual_windows =
      Matches(Between(manual, "On Windows,", "answer as"),
              std::string("[ \"]") + kSwitch);
  ASSERT_FALSE(readme_windows.empty());
  EXPECT_EQ(readme_windows, manual_windows);
  EXPECT_EQ(readme_all, manual_all);
  std::set<std::string> everywhere;
  for (const std::string& name : readme_all) {
    if (readme_windows.count(name) == 0) {
      everywhere.insert(name);
    }
  }
  EXPECT_EQ((std::set<std::string>{"--help", "-h", "--version"}), everywhere);
#ifdef _WIN32
  EXPECT_EQ(readme_all, help);
#else
  EXPECT_EQ(everywhere, help);
#endif
  // And the program takes them so.
  for (const std::string& name : readme_windows) {
    EXPECT_TRUE(IsWindowsHelpSwitch(name)) << name;
  }
  for (const std::string& name : help) {
    std::istringstream no_input;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(kExitSuccess, RunTarvelin({name}, no_input, out, err)) << name;
    EXPECT_EQ("", err.str()) << name;
  }
}

TEST(Documents, NameTheExitStatusesOfHelp) {
  const std::set<std::string> statuses = {std::to_string(kExitSuccess),
                                          std::to_string(kExitFailure),
                                          std::to_string(kExitUsage)};
  const std::string help = Between(Help(), "Exit status:", "\n\n");
  EXPECT_EQ(statuses, Matches(help, R"(\n  ([0-9]+)  )"));
  const std::string readme = Between(Readme(), "## Exit status", "\n## ");
  EXPECT_EQ(statuses, Matches(readme, R"(\n- \*\*([0-9]+)\*\*)"));
  const std::string manual = Between(ManualPage(), ".SH EXIT STATUS", "\n.SH ");
  EXPECT_EQ(statuses, Matches(manual, R"(\n\.TP\n\.B ([0-9]+)\n)"));

  // The one figure they give: how long a run waits for another.
  const std::string wait = Seconds(kFolderLockWait);
  for (const std::string& text : {help, readme, manual}) {
    EXPECT_EQ((std::set<std::string>{wait}),
              Matches(text, R"(for ([0-9]+) seconds)"))
        << text;
  }
}

// A recording stand-in for starting zip.
#include "fake_command_runner.h"

#include <zlib.h>

#include <cstdint>
#include <string>

#include "plain_support.h"
#include "zip_test_writer.h"

CommandRunner FakeCommandRunner::Runner() {
  return [this](const std::vector<std::string>& arguments) {
    calls.push_back(arguments);
    script_at_zip = ReadFile(kScriptPath);
    if (zip.kind == CommandResult::Kind::kExited && zip.value == 0 && packs) {
      // A zip that answers 0 has made an archive holding the script, built
      // by the tests' own writer, not the program's.
      WriteFile(kArchivePath,
                zip_test::HandArchive({{kScriptPath, script_at_zip}}));
    }
    return zip;
  };
}

std::vector<std::vector<std::string>> ExpectedZipCalls() {
  return {{"zip", "-r", std::string("./") + kArchivePath,
           std::string("./") + kStagingDirectory}};
}

ScriptWritten StagedScript() {
  const std::string bytes = ReadFile(kScriptPath);
  ScriptWritten script;
  script.crc32 = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
  script.size = bytes.size();
  return script;
}

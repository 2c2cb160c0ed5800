// A recording stand-in for starting zip.
#include "fake_command_runner.h"

#include "plain_support.h"

CommandRunner FakeCommandRunner::Runner() {
  return [this](const std::vector<std::string>& arguments) {
    calls.push_back(arguments);
    script_at_zip = ReadFile("maps/_loadout.gsc");
    return zip;
  };
}

std::vector<std::vector<std::string>> ExpectedZipCalls() {
  return {{"zip", "-r", "./sc_loadout.pk3", "./maps"}};
}

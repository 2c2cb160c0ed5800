#pragma once

#include <string>
#include <vector>

#include "loadout.h"
#include "process.h"

// Stands in for starting zip, the one command the program runs: records every
// call, takes a copy of the staged script and answers with `zip`.
struct FakeCommandRunner {
  std::vector<std::vector<std::string>> calls;
  CommandResult zip;
  // Whether a zip that answers 0 leaves an archive holding the script.
  bool packs = true;
  std::string script_at_zip;

  CommandRunner Runner();
};

// The one call a whole run makes: zip with its arguments, in the current
// directory.
std::vector<std::vector<std::string>> ExpectedZipCalls();

// The staged maps/_loadout.gsc as it is on the disk now, taken for the bytes
// this run wrote: what the archive must hold.
ScriptWritten StagedScript();

// Names as zip on POSIX stores them: their bytes.
#include <string>

#include "zip_names.h"

bool ZipStoredName(const std::string& name, ZipInput* input,
                   std::string* /*why*/) {
  input->name = name;
  input->unicode_name.clear();
  input->unicode_path = ZipInput::UnicodePath::kNever;
  return true;
}

std::string ZipLineOnConsole(const std::string& line) { return line; }

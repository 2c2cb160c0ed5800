// Names as zip on POSIX stores them: their bytes.
#include <string>

#include "zip_names.h"

bool ZipStoredName(const std::string& name, std::string* stored,
                   std::string* unicode, std::string* /*why*/) {
  *stored = name;
  unicode->clear();
  return true;
}

std::string ZipLineOnConsole(const std::string& line) { return line; }

// Helpers that need no GoogleTest.
#include "plain_support.h"

#include <fstream>
#include <sstream>
#include <string>

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios_base::binary);
  std::ostringstream bytes;
  // Copying the whole buffer reads to end of file; a file that did not open gives no bytes, so the
  // result is empty.
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps newlines untranslated, so the bytes land exactly as given.
  std::ofstream file(path, std::ios_base::binary | std::ios_base::trunc);
  file << bytes;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A quote closes the run, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

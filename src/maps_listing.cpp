// Listing `maps` in zip -r's order, and the entry made of each name found.
#include "maps_listing.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "loadout.h"
#include "windows_constants.h"
#include "zip_names.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

// The entry for one file or directory below (or at) `maps`, named `name`
// ('/'-separated, a directory's ending in '/', the name as it is on disk:
// UTF-8 on Windows, the name's own bytes elsewhere) and stored as zip stores
// it (ZipStoredName); a file's bytes are read
// only when the archive is written. The archive itself (`archive`, the file
// sc_loadout.pk3 leads to) is left out, as zip leaves out its own archive.
bool DescribeEntry(const std::string& name, const FileIdentity& archive,
                   std::vector<ZipInput>* inputs,
                   std::deque<FileSource>* sources, std::string* why) {
  const bool directory = name.back() == '/';
  const fs::path path =
      fs::u8path(name.begin(), directory ? name.end() - 1 : name.end());
  ZipInput input;
  if (!ZipStoredName(name, &input, why)) {
    return false;
  }
  std::uint64_t size = 0;
  FileIdentity identity;
  if (!ReadFileFacts(path, &input, &size, &identity, why)) {
    return false;
  }
  if (!directory) {
    if (identity == archive) {
      return true;
    }
    sources->emplace_back(path, size, true, identity);
    input.source = &sources->back();
  }
  inputs->push_back(std::move(input));
  return true;
}

}  // namespace

std::string ZipNameOf(const std::string& entry) { return "./" + entry; }

std::string ZipPassOverLine(fs::file_type type, const std::string& entry) {
  const std::string name = ZipNameOf(entry);
  switch (type) {
    case fs::file_type::not_found:
      return ZipWarningLine(ZipPassesOver::kNotMatched, name);
    case fs::file_type::fifo:
      return ZipWarningLine(ZipPassesOver::kFifo, name);
    case fs::file_type::character:
      return ZipWarningLine(ZipPassesOver::kSpecialFile, name);
    default:
      // zip takes a block device for a directory and a socket for a file,
      // and fails on each; a file or a directory it packs.
      return "";
  }
}

bool ListSubdirectory(const fs::path& path, std::string entry,
                      Ancestors* ancestors, std::vector<std::string>* found,
                      std::vector<std::string>* zip_lines,
                      std::vector<std::string>* notes, std::string* why) {
  // One gone since it was listed has no identity, and fails when listed.
  FileIdentity id;
  bool exists = false;
  if (!IdentifyFile(path, &id, &exists, why)) {
    return false;
  }
  const auto loop = std::find_if(
      ancestors->begin(), ancestors->end(),
      [&id](const auto& ancestor) { return ancestor.first == id; });
  if (loop != ancestors->end()) {
    notes->push_back(entry + " leads back into " +
                     loop->second.substr(0, loop->second.size() - 1) +
                     ", so it was passed over");
    return true;
  }
  entry += '/';
  found->push_back(entry);
  ancestors->emplace_back(id, entry);
  if (!ListDirectory(path, entry, ancestors, found, zip_lines, notes, why)) {
    return false;
  }
  ancestors->pop_back();
  return true;
}

bool ListStagingDirectory(std::vector<ZipInput>* inputs,
                          std::deque<FileSource>* sources,
                          std::vector<std::string>* zip_lines,
                          std::vector<std::string>* notes, std::string* why) {
  const fs::path root = kStagingDirectory;
  const std::string root_name = std::string(kStagingDirectory) + "/";
  // What sc_loadout.pk3 leads to; one that cannot be looked at is reported
  // when the archive is read.
  FileIdentity archive;
  bool exists = false;
  std::string ignored;
  IdentifyFile(kArchivePath, &archive, &exists, &ignored);
  if (!DescribeEntry(root_name, archive, inputs, sources, why)) {
    return false;
  }
  Ancestors ancestors(1);
  ancestors[0].second = root_name;
  std::vector<std::string> found;
  if (!IdentifyFile(root, &ancestors[0].first, &exists, why) ||
      !ListDirectory(root, root_name, &ancestors, &found, zip_lines, notes,
                     why)) {
    return false;
  }
  // As zip -r adds them: in the order the system lists each directory, a
  // directory's contents right after it.
  inputs->reserve(inputs->size() + found.size());
  for (const std::string& name : found) {
    if (!DescribeEntry(name, archive, inputs, sources, why)) {
      return false;
    }
  }
  return true;
}

bool ZipLeavesOut(std::uint32_t attributes) {
  return (attributes & (kFileAttributeHidden | kFileAttributeSystem)) != 0;
}

ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes) {
  const bool link = (attributes & kFileAttributeReparsePoint) != 0 &&
                    (reparse_tag == kReparseTagSymlink ||
                     reparse_tag == kReparseTagMountPoint);
  const std::uint32_t taken = link ? target_attributes : attributes;
  if (taken == kInvalidFileAttributes || (taken & kFileAttributeDevice) != 0) {
    return ListedAs::kPassedOver;
  }
  return (taken & kFileAttributeDirectory) != 0 ? ListedAs::kDirectory
                                                : ListedAs::kFile;
}

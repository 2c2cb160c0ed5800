#pragma once

// What the POSIX twins (*_posix.cpp) share of files: a file's identity from
// what stat says of it, a new file without a name and its name given at the
// end. Included by them only.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "files.h"

// The identity of the file `status` describes: its device and inode.
FileIdentity IdentityOf(const struct stat& status);

// Opens a new file without a name in `directory` to be written, with
// permissions `mode` at most (O_TMPFILE, Linux): a run that ends before it
// is named leaves nothing. -1 where it cannot, errno saying why;
// `unsupported` says that the system or the file system has no such files
// (then a named one is made instead), as where /proc is not there to name
// it by; whether unnamed files are tried at all is AllowUnnamedFiles's.
int OpenUnnamedFile(const std::filesystem::path& directory, mode_t mode,
                    bool* unsupported);

// Gives the unnamed file open as `descriptor` a name OwnFileName gives
// beside `beside`, into `name`: a link through /proc/self/fd, or
// AT_EMPTY_PATH where /proc is not there. The system's words alone in
// `reason` on failure.
bool LinkUnnamedFile(int descriptor, const std::filesystem::path& beside,
                     std::filesystem::path* name, std::string* reason);

#pragma once

// What the POSIX twins (*_posix.cpp) share of files: a file's identity from
// what stat says of it. Included by them only.

#include <sys/stat.h>

#include "files.h"

// The identity of the file `status` describes: its device and inode.
FileIdentity IdentityOf(const struct stat& status);

#pragma once

// What the Windows twins (*_win32.cpp) share of files: a file's identity
// from what GetFileInformationByHandle says of it, that reading of a file
// by name, and a file marked for deletion while it is written. Included by
// them only.

#include <windows.h>

#include <filesystem>
#include <functional>

#include "files.h"

// The identity of the file `information` describes: its volume serial
// number and file index.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information);

// What GetFileInformationByHandle says of the file `path` names, into
// `information`: the file opened by its long name (SystemPath) for no
// access, shared with every other opener, OPEN_EXISTING, with `flags`
// (CreateFileW's flags and attributes: FILE_FLAG_BACKUP_SEMANTICS for a
// directory too, FILE_FLAG_OPEN_REPARSE_POINT for a link itself), and closed
// again. `also`, where given, is called with the open handle once it is read
// and returns 0 or the system's error of its own calls. On false, `error`
// holds the system's error (GetLastError) of the call that failed and
// `opened` (where given) whether the file was opened at all; the caller
// names the file.
bool ReadHandleInformation(const std::filesystem::path& path,
                           unsigned long flags,
                           BY_HANDLE_FILE_INFORMATION* information,
                           const std::function<unsigned long(void*)>& also,
                           bool* opened, unsigned long* error);

// Marks the open file `file` (opened with DELETE access) to be deleted by
// the system when it is closed (`deleted`), or takes the mark away: a file
// being written that a run ended by TerminateProcess must not leave. False
// where the system or the file system refuses.
bool MarkForDeletion(HANDLE file, bool deleted);

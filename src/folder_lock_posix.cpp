// The folder lock on POSIX: flock on the directory itself.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder_lock.h"

bool FolderLock::TryTaking(bool* held, std::string* why) {
  // The directory itself is locked: no file is made for it. Not inherited
  // by zip, so a zip that outlives us does not hold it. Opened once for
  // every try.
  if (!handle_.IsOpen()) {
    handle_.Reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle_.IsOpen()) {
      *held = false;
      *why = std::strerror(errno);
      return false;
    }
  }
  for (;;) {
    if (flock(static_cast<int>(handle_.value()), LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    *held = error == EWOULDBLOCK;
    if (!*held) {
      *why = std::strerror(error);
    }
    return false;
  }
}

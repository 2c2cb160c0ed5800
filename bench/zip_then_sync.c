/* The floor Tarvelin is measured against: zip, then an fsync of the archive
 * and of its directory, the durability Tarvelin gives and zip does not.
 *
 *     zip_then_sync ARCHIVE zip ARGUMENTS...
 *
 * Runs the command without a shell (posix_spawnp), waits for it, then
 * flushes ARCHIVE and the directory it is in. Exits with zip's status, or
 * 125 when something of its own failed. */
#include <fcntl.h>
#include <libgen.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int Flush(const char *path) {
  const int file = open(path, O_RDONLY);
  if (file == -1 || fsync(file) != 0) {
    perror(path);
    return 0;
  }
  close(file);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: zip_then_sync ARCHIVE COMMAND [ARGUMENTS...]\n");
    return 125;
  }
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, argv[2], NULL, NULL, argv + 2, environ);
  if (error != 0) {
    fprintf(stderr, "zip_then_sync: %s: %s\n", argv[2], strerror(error));
    return 125;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return 125;
  }
  char directory[4096];
  snprintf(directory, sizeof directory, "%s", argv[1]);
  if (!Flush(argv[1]) || !Flush(dirname(directory))) {
    return 125;
  }
  return WEXITSTATUS(status);
}

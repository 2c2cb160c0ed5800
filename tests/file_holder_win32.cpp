// A stand-in for a game that holds its archive open while the player runs
// tarvelin (Windows): file_holder FILE SHARE READY opens FILE for reading
// with the share mode SHARE names ("none", "read", "read-write" or
// "read-write-delete"), then creates the file READY and waits until it is
// ended (TerminateProcess). Exits 2 where it cannot open FILE.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  DWORD share = 0;
  if (std::strcmp(argv[2], "read") == 0) {
    share = FILE_SHARE_READ;
  } else if (std::strcmp(argv[2], "read-write") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (std::strcmp(argv[2], "read-write-delete") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::strcmp(argv[2], "none") != 0) {
    return 2;
  }
  const HANDLE held =
      CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    return 2;
  }
  const HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) {
    return 2;
  }
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}

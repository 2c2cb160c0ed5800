// A stand-in for a program that holds a file open while the player runs
// tarvelin (Windows): the game holding its archive, a virus scanner looking
// at a new file. file_holder FILE SHARE READY [MILLISECONDS [AFTER]] opens
// FILE for reading with the share mode SHARE names ("none", "read",
// "read-write", "read-write-delete", "delete" or "write-delete"), then
// creates the file READY and holds FILE until it is ended
// (TerminateProcess), or, given MILLISECONDS, that long (counted from when
// a file AFTER appears, given AFTER), and then closes it and exits 0. Exits
// 2 where it cannot open FILE.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    return 2;
  }
  struct Named {
    const char* name;
    DWORD share;
  };
  const Named modes[] = {
      {"none", 0},
      {"read", FILE_SHARE_READ},
      {"read-write", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"read-write-delete",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"delete", FILE_SHARE_DELETE},
      {"write-delete", FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  const Named* mode = nullptr;
  for (const Named& named : modes) {
    if (std::strcmp(argv[2], named.name) == 0) {
      mode = &named;
    }
  }
  if (mode == nullptr) {
    return 2;
  }
  const HANDLE held =
      CreateFileA(argv[1], GENERIC_READ, mode->share, nullptr, OPEN_EXISTING,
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
  while (argc == 6 && GetFileAttributesA(argv[5]) == INVALID_FILE_ATTRIBUTES) {
    Sleep(1);
  }
  Sleep(argc >= 5 ? static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10))
                  : INFINITE);
  CloseHandle(held);
  return 0;
}

// A zip.exe for the console window test under Wine (Windows): it is
// interrupted while it works, as a person presses Ctrl-C while zip packs.
// It writes zip-started.txt in the current directory, waits (60 seconds at
// most) for Ctrl-C or Ctrl-Break, which its handler takes, and works on a
// moment longer, as a zip finishing its write does. Before it ends it
// writes zip-ended.txt: "lock held" where tarvelin.lock is still there, the
// run that started it waiting, "lock free" where it is gone, or "no event"
// where none came. Exits 130 after an event, 1 without.
// Built on Windows only (tests/CMakeLists.txt).
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI TakeEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  interrupted.store(true);
  return TRUE;
}

bool Write(const char* name, const char* text) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main() {
  SetConsoleCtrlHandler(TakeEvent, TRUE);
  if (!Write("zip-started.txt", "started\n")) {
    return 1;
  }
  for (int waited = 0; !interrupted.load() && waited < 60000; waited += 50) {
    Sleep(50);
  }
  if (!interrupted.load()) {
    Write("zip-ended.txt", "no event\n");
    return 1;
  }
  // Long enough for a run that does not wait to have ended.
  Sleep(2000);
  const bool held =
      GetFileAttributesA("tarvelin.lock") != INVALID_FILE_ATTRIBUTES;
  return Write("zip-ended.txt", held ? "lock held\n" : "lock free\n") ? 130 : 1;
}

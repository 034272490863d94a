// shellrecorder.exe: a stand-in for the programs the shell would start for
// a verb. It appends its own command line, one line per start, to the log
// file named by VESSORY_RECORDER_LOG (default: shellrecorder.log beside the
// program) and exits at once, leaving no window or process behind.
#include <windows.h>

#include <cstring>
#include <string>

int main() {
  char log[MAX_PATH * 2] = {};
  const DWORD n = ::GetEnvironmentVariableA("VESSORY_RECORDER_LOG", log, sizeof log);
  if (n == 0 || n >= sizeof log) {
    const DWORD m = ::GetModuleFileNameA(nullptr, log, MAX_PATH);
    if (m == 0 || m >= MAX_PATH) return 1;
    char* slash = std::strrchr(log, '\\');
    std::strcpy(slash ? slash + 1 : log, "shellrecorder.log");
  }
  std::string line = ::GetCommandLineA();
  line += "\r\n";
  // Appends are atomic per write, so several recorders may share one log.
  const HANDLE file = ::CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok ? 0 : 1;
}

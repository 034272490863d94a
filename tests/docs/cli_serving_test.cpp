// vessory.exe serving the host's automation object to a script.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace cli_test {
namespace {

// A killed vessory.exe --serve leaves its class registration behind under
// Wine (every later activation answers 0x800706BA): the next run that
// needs the object replaces it, with and without --serve.
TEST(CommandLine, AStaleAutomationRegistrationIsReplaced) {
  // The serving run's script makes a file once it runs (the service is
  // registered before the call), then loops until the run is ended.
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  const std::string marker = std::string(folder) + "vessory cli serving";
  std::string markerInScript;
  for (char c : marker) markerInScript += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string endless =
      "function f() { new ActiveXObject(\"Scripting.FileSystemObject\")"
      ".CreateTextFile(\"" +
      markerInScript + "\"); for (;;) {} }";
  const auto killServing = [&] {
    DeleteFileA(marker.c_str());
    std::string line =
        "vessory.exe call quillet.dll callscript --serve -- " + quoted(endless) + " JScript f @[]";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &start, &process));
    for (int i = 0; i < 600 && GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(marker.c_str())) << "it never served";
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    DeleteFileA(marker.c_str());
  };
  // Windows drops a dead server's registration: nothing is stale there.
  const bool wine = !unixPath(folder).empty();
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"a run that only calls a script",
       {"call", "quillet.dll", "callscript", "--", "function f() { return Vessory.Echo(\"up\") }",
        "JScript", "f", "@[]"},
       "up\n"},
      {"a run that serves",
       {"call", "quillet.dll", "callscript", "--serve", "--set", "who=text:this host", "--",
        "function f() { return Vessory.GetCell(\"who\") }", "JScript", "f", "@[]"},
       "this host\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    killServing();
    const Outcome r = vessory(c.args);
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(wine, r.err.find("names a process that has ended (0x800706BA") != std::string::npos)
        << r.err;
    const Outcome again = vessory(c.args);
    EXPECT_EQ(c.out, again.out);
    EXPECT_EQ("", again.err);
  }
}

}  // namespace
}  // namespace cli_test

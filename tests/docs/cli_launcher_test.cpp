// scripts/wine-run, the launcher of vessory.exe, run from the sources.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cli_support.h"

namespace cli_test {
namespace {

// scripts/wine-run refuses a command line Windows cannot take (32 767
// characters with its end) before vessory.exe starts: a message, exit 2.
// A bash script runs it (Wine starts Unix programs, without their exit
// code), writing what it printed and its exit code to files.
TEST(Launcher, RefusesALineTooLongForWindows) {
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  const std::string dir = unixPath(here);
  if (dir.empty()) GTEST_SKIP() << "not under Wine";
  const std::string script = std::string(here) + "\\cli launcher test.sh";
  std::ofstream(script, std::ios::binary)
      << "export PATH=/usr/local/bin:/usr/bin:/bin\n"
         "cd \"$(dirname \"$(realpath \"$0\")\")\"\n"

         "a=$(head -c \"$1\" /dev/zero | tr '\\0' x)\n"
         "'" VESSORY_SOURCE_DIR
         "/scripts/wine-run' ./vessory.exe call faulty.dll echoBytes \"$a\""
         " >launcher.out 2>launcher.err\n"
         "echo $? >launcher.rc.part && mv launcher.rc.part launcher.rc\n";
  const char* const files[] = {"launcher.rc", "launcher.out", "launcher.err"};
  const auto launch = [&](std::size_t length) {
    // Wine does not wait for a Unix program: its files tell its end.
    for (const char* name : files) DeleteFileA(name);
    Outcome r;
    std::string line = "/bin/bash \"" + dir + "/cli launcher test.sh\" " + std::to_string(length);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &start, &process))
        << GetLastError();
    if (process.hProcess) {
      WaitForSingleObject(process.hProcess, 60000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    // The exit code file is complete once it exists.
    std::string rc;
    for (int i = 0; i < 600 && rc.empty(); ++i) {
      std::ifstream in("launcher.rc");
      std::getline(in, rc);
      if (rc.empty()) Sleep(100);
    }
    r.exitCode = rc.empty() ? 99 : static_cast<DWORD>(std::stoul(rc));
    const auto read = [](const char* name) {
      std::ifstream in(name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    r.out = read("launcher.out");
    r.err = read("launcher.err");
    return r;
  };
  // "Z:\...\vessory.exe" quoted, the four arguments and their spaces: the
  // longest argument that fits leaves 32 766 characters in all.
  const std::size_t fixed = std::string("\"").size() + std::string(here).size() +
                            std::string("\\vessory.exe\" call faulty.dll echoBytes ").size();
  const std::size_t longest = 32766 - fixed;
  {
    SCOPED_TRACE("the longest line Windows takes runs");
    const Outcome r = launch(longest);
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ(std::string(longest, 'x') + "\n", r.out);
  }
  {
    SCOPED_TRACE("one character more is refused");
    const Outcome r = launch(longest + 1);
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("wine-run: the command line would be 32767 characters, over Windows' "
                         "limit of 32767 with its end; nothing was started"))
        << r.err;
  }
  for (const char* name : files) DeleteFileA(name);
  DeleteFileA(script.c_str());
}

}  // namespace
}  // namespace cli_test

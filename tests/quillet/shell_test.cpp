// The shell procedures. Every verb the tests use is registered (by
// scripts/setup.d/20-quillet.sh) to start shellrecorder.exe, which logs its
// command line to %VESSORY_RECORDER_LOG% and exits, so no dialog or program
// is left behind; the About box is closed by a thread of the test.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "quillet_fixture.h"
#include "vessory/dialog_closer.h"
#include "vessory/imports.h"
#include "vessory/polling.h"

using quillet_test::callForText;
using quillet_test::quillet;
using vessory::Argument;

namespace {

class ShellVerbTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    dir_ = quillet_test::tempFolder("quillet_shell");
    log_ = dir_ + "\\recorder.log";
    ::DeleteFileA(log_.c_str());
    ::SetEnvironmentVariableA("VESSORY_RECORDER_LOG", log_.c_str());
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("VESSORY_RECORDER_LOG", nullptr);
    HostTest::TearDown();
  }

  std::string readLog() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The recorder runs on its own after ShellExecute returns: wait (up to
  // 20 s, no timing is asserted) until it has logged `lines` starts.
  std::string waitForLog(std::size_t lines) const {
    std::string text;
    vessory::pollUntil([&] {
      text = readLog();
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
    return text;
  }

  // An I result: 1 of width 1, returned as the full 32-bit 1, caller cleans.
  static void expectIntegerOne(const vessory::CallOutcome& outcome) {
    EXPECT_CLEAN(outcome);
    EXPECT_EQ(1u, outcome.returned);
    EXPECT_EQ(0u, outcome.argumentBytesRemoved);
    EXPECT_EQ(1u, outcome.resultValue);
    EXPECT_EQ(1u, outcome.resultLength);
  }

  std::string dir_;
  std::string log_;
};

TEST_F(ShellVerbTest, ExploreHandsTheFolderToTheRegisteredVerb) {
  expectIntegerOne(quillet().call("shellexplore", {Argument::Text(dir_)}));
  const std::string log = waitForLog(1);
  EXPECT_NE(std::string::npos, log.find("explore")) << log;
  EXPECT_NE(std::string::npos, log.find(dir_)) << log;
}

TEST_F(ShellVerbTest, PrintHandsTheDocumentToTheRegisteredVerbCutAtNul) {
  const std::string document = dir_ + "\\letter.qltprint";
  std::ofstream(document) << "to print";
  // Everything after the NUL must not reach the shell.
  expectIntegerOne(
      quillet().call("shellprint", {Argument::Text(document + std::string("\0.txt", 5))}));
  const std::string log = waitForLog(1);
  EXPECT_NE(std::string::npos, log.find("print \"" + document + "\"")) << log;
  EXPECT_EQ(std::string::npos, log.find(".txt")) << log;
  ::DeleteFileA(document.c_str());
}

TEST_F(ShellVerbTest, ShellFailuresStillGiveOne) {
  // No such file, an empty path, a verb not registered for the file: the
  // shell refuses at once and nothing is started.
  const std::string unregistered = dir_ + "\\plain.qltnone";
  std::ofstream(unregistered) << "x";
  const char* cases[] = {"C:\\no\\such\\file.qltprint", "", unregistered.c_str()};
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    expectIntegerOne(quillet().call("shellprint", {Argument::Text(path)}));
  }
  ::DeleteFileA(unregistered.c_str());
  // Nothing logged is proven by a request that is carried out after them:
  // once its start is logged, a start of any refused one would be too.
  expectIntegerOne(quillet().call("shellexplore", {Argument::Text(dir_)}));
  const std::string log = waitForLog(1);
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find("explore")) << log;
  EXPECT_EQ(std::string::npos, log.find("print")) << log;
}

// What quillet handed to ShellExecuteA, recorded in place of the shell.
std::vector<std::string> gHanded;
HINSTANCE WINAPI recordShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT) {
  gHanded.push_back(std::string(verb ? verb : "(none)") + " " + (file ? file : "(none)"));
  return reinterpret_cast<HINSTANCE>(33);
}

// A path of MAX_PATH characters or more never reaches the shell (Wine's
// overruns its own stack with one of about 990 and the process dies); one
// character less does, whole.
TEST_F(ShellVerbTest, OnlyPathsShorterThanMaxPathReachTheShell) {
  const vessory::ImportReplacement shell(quillet().module(), "shell32.dll", "ShellExecuteA",
                                         reinterpret_cast<void*>(&recordShellExecute));
  ASSERT_TRUE(shell) << "quillet.dll calls the shell through its ShellExecuteA import";
  const std::size_t lengths[] = {259, 260, 261, 389, 390, 520, 993, 1040, 5000};
  for (const char* procedure : {"shellexplore", "shellprint"}) {
    for (const std::size_t length : lengths) {
      SCOPED_TRACE(std::string(procedure) + ", a path of " + std::to_string(length) +
                   " characters");
      const std::string path = "C:\\" + std::string(length - 3, 'p');
      gHanded.clear();
      expectIntegerOne(quillet().call(procedure, {Argument::Text(path)}));
      const std::string verb = procedure == std::string("shellexplore") ? "explore" : "print";
      EXPECT_EQ(length < MAX_PATH ? std::vector<std::string>{verb + " " + path}
                                  : std::vector<std::string>{},
                gHanded);
    }
  }
}

TEST_F(ShellVerbTest, AboutShowsTheBoxUntilClosedAndIgnoresParameters) {
  vessory::DialogCloser boxes;
  expectIntegerOne(quillet().call("shellabout", {}));
  // Whatever the host leaves in the parameter slots is never read.
  ProcCallBlock block{};
  block.paramData[0] = 0xDEADBEEF;
  block.paramLength[0] = 7;
  expectIntegerOne(quillet().callWithBlock("shellabout", block));
  EXPECT_GE(boxes.closed().size(), 2u);
}

}  // namespace

// The explore and find commands, which run the shell's verbs, and the
// shell's own requests of a script on another host thread.
#include <windows.h>
#include <dde.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "id_list_builder.h"
#include "message_pump.h"
#include "registry_guard.h"
#include "shell_blocks.h"
#include "shell_execute_record.h"
#include "vessory/dialog_closer.h"
#include "vessory/imports.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support

class ShellVerbTest : public FolderDdeTest {
 protected:
  std::unique_ptr<vessory::ImportReplacement> hook;
  std::string log;

  void SetUp() override {
    FolderDdeTest::SetUp();
    if (HasFatalFailure()) return;
    hook = std::make_unique<vessory::ImportReplacement>(
        lib->module, "shell32.dll", "ShellExecuteExA", reinterpret_cast<void*>(recordShellExecute));
    ASSERT_TRUE(*hook) << "tolvanedll.dll does not import ShellExecuteExA";
    realShellExecute = reinterpret_cast<ShellExecuteFn>(hook->previous());
    // The shell's recorder program (scripts/setup.d) logs its command line here.
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    log = std::string(folder) + "tolvane_folder_verbs.log";
    ::DeleteFileA(log.c_str());
    ::SetEnvironmentVariableA("VESSORY_RECORDER_LOG", log.c_str());
    duringShellCall = [this](ShellCall& call) {
      call.busy = host().busy;
      call.answersDuringCall = initiate(kApplication, kTopic).size();
    };
  }
  void TearDown() override {
    hook.reset();
    ::SetEnvironmentVariableA("VESSORY_RECORDER_LOG", nullptr);
    ::DeleteFileA(log.c_str());
    FolderDdeTest::TearDown();
  }

  // The lines the recorder wrote, once it wrote `count` of them.
  std::vector<std::string> recorded(size_t count) {
    std::vector<std::string> lines;
    pumpUntil([&] {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }
};

// An item ID list of a real folder in the shell's shared-memory form.
std::string sharedListOf(const char* path, std::vector<BYTE>* bytes) {
  LPITEMIDLIST list = ::ILCreateFromPathA(path);
  if (!list) return "";
  *bytes = tolvane::testing::bytesOf(list, ::ILGetSize(list));
  ::ILFree(list);
  tolvane::testing::SharedBlocks shared;
  const HANDLE block =
      shared.alloc(bytes->data(), static_cast<DWORD>(bytes->size()), ::GetCurrentProcessId());
  return ":" + number(block) + ":" + std::to_string(::GetCurrentProcessId());
}

TEST_F(ShellVerbTest, ExploreAndFindRunTheShellVerbWhileBusy) {
  vessory::DialogCloser boxes;
  std::vector<BYTE> windowsList;
  const std::string sharedWindows = sharedListOf("C:\\windows", &windowsList);
  ASSERT_FALSE(sharedWindows.empty());
  std::vector<BYTE> systemList;
  const std::string sharedSystem = sharedListOf("C:\\windows\\system32", &systemList);
  ASSERT_FALSE(sharedSystem.empty());

  struct Case {
    const char* what;
    std::string text;
    ULONG mask;
    const char* verb;
    const char* folderClass;
    const char* file;
    const std::vector<BYTE>* list;
    int show;
    // What the recorder got after its program name; null where Wine's
    // shell does not run the verb: for a bare item ID list without a class
    // it takes the folder's path for a program to start, fails with
    // SE_ERR_FNF and says so in a box of its own ("Error").
    const char* logged;
  };
  const Case cases[] = {
      {"explore a path", "[ExploreFolder(\"C:\\windows\", 0, 3)]", SEE_MASK_CLASSNAME, "explore",
       "folder", "C:\\windows", nullptr, 3, "explore \"C:\\windows\""},
      {"explore a list", "[ExploreFolder(\"\", " + sharedWindows + ", 1)]",
       SEE_MASK_CLASSNAME | SEE_MASK_IDLIST, "explore", "folder", "(null)", &windowsList, 1,
       "explore \"C:\\windows\""},
      {"find in a path", "[FindFolder(\"C:\\windows\\system32\", 0)]", 0, "find", "(null)",
       "C:\\windows\\system32", nullptr, 10, "find \"C:\\windows\\system32\""},
      {"find in a list", "[findfolder(\"\", " + sharedSystem + ", 5)]", SEE_MASK_IDLIST, "find",
       "(null)", "(null)", &systemList, 5, nullptr},
  };
  const size_t windowsListsBefore = spy->liveOfSize(windowsList.size());
  const size_t systemListsBefore = spy->liveOfSize(systemList.size());
  size_t n = 0;
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExecuteAck ack = execute(c.text);
    EXPECT_EQ(0x8000, ack.status) << "fAck, whatever the shell answered";
    ASSERT_EQ(++n, shellCalls.size());
    const ShellCall& call = shellCalls.back();
    EXPECT_EQ(60u, call.size);
    EXPECT_EQ(c.mask, call.mask);
    EXPECT_EQ(c.verb, call.verb);
    EXPECT_EQ(c.folderClass, call.folderClass);
    EXPECT_EQ(c.file, call.file);
    EXPECT_EQ(c.list ? *c.list : std::vector<BYTE>{}, call.idList);
    EXPECT_EQ(nullptr, call.owner);
    EXPECT_EQ(c.show, call.show);
    EXPECT_EQ(1, call.busy);
    EXPECT_EQ(0u, call.answersDuringCall) << "a conversation was answered while busy";
    EXPECT_EQ(0, host().busy);
    if (!c.logged) {
      EXPECT_FALSE(call.result);
      EXPECT_EQ(static_cast<UINT_PTR>(SE_ERR_FNF), call.instApp);
      continue;
    }
    const std::vector<std::string> lines = recorded(++runs);
    ASSERT_EQ(runs, lines.size()) << "the shell did not run the recorder: result " << call.result
                                  << ", instance " << call.instApp;
    EXPECT_NE(std::string::npos, lines.back().find(c.logged)) << lines.back();
  }
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(windowsListsBefore, spy->liveOfSize(windowsList.size()));
  EXPECT_EQ(systemListsBefore, spy->liveOfSize(systemList.size()));
  EXPECT_EQ(std::vector<std::string>{"Error"}, boxes.closed())
      << "the shell's boxes: only the one for the list without a class";
}

TEST_F(ShellVerbTest, ARequestCarriedOutDuringAShellCommandLeavesTheFlagSet) {
  vessory::DialogCloser boxes;
  LONG busyAfterNested = 0;
  bool nested = false;
  duringShellCall = [&](ShellCall&) {
    if (nested) return;
    nested = true;
    // A second request, dispatched while the first one's shell command runs.
    EXPECT_EQ(0x8000, execute("[FindFolder(\"C:\\windows\\system32\", 0)]").status);
    clientMessages.pop_back();  // its acknowledgement, handled
    busyAfterNested = host().busy;
  };
  EXPECT_EQ(0x8000, execute("[ExploreFolder(\"C:\\windows\", 0, 3)]").status);
  EXPECT_EQ(1, busyAfterNested) << "the nested request cleared the flag early";
  EXPECT_EQ(0, host().busy);
  EXPECT_EQ(2u, shellCalls.size());
  EXPECT_EQ(2u, recorded(2).size());
}

TEST_F(ShellVerbTest, AScriptOnASecondHostThreadGetsTheShellsCommandsNotTheWindow) {
  // The shell runs its DDE client on the calling thread (seen under Wine 8;
  // on Windows unless SEE_MASK_NOASYNC is left out and the shell chooses a
  // thread of its own): a script on another host thread has its requests
  // refused by the window like a peer's, and the shell falls back on the
  // verbs' commands, here the recorder. The same calls as quillet's
  // shellexplore (ShellExecuteA, no class) and the shell's open request.
  RegistryGuard openCommand("Folder\\shell\\open\\command");
  RegistryGuard exploreCommand("Folder\\shell\\explore\\command");
  RegistryGuard exploreApplication("Folder\\shell\\explore\\ddeexec\\application");
  RegistryGuard exploreTopic("Folder\\shell\\explore\\ddeexec\\topic");
  const std::string recorder = "\"" + programPath("shellrecorder.exe") + "\" ";
  ASSERT_TRUE(setDefaultValue("Folder\\shell\\open\\command", (recorder + "open \"%1\"").c_str()));
  ASSERT_TRUE(
      setDefaultValue("Folder\\shell\\explore\\command", (recorder + "explore \"%1\"").c_str()));
  ASSERT_TRUE(
      setDefaultValue("Folder\\shell\\explore\\ddeexec", "[ExploreFolder(\"%l\", %I, %S)]"));
  ASSERT_TRUE(setDefaultValue("Folder\\shell\\explore\\ddeexec\\application", kApplication));
  ASSERT_TRUE(setDefaultValue("Folder\\shell\\explore\\ddeexec\\topic", kTopic));
  duringShellCall = nullptr;
  vessory::DialogCloser boxes;
  std::atomic<bool> done{false};
  std::thread script([&] {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC;
    info.lpClass = "Folder";
    info.lpVerb = "open";
    info.lpFile = "C:\\windows\\system32";
    info.nShow = SW_SHOWNORMAL;
    ::ShellExecuteExA(&info);
    ::ShellExecuteA(nullptr, "explore", "C:\\windows", nullptr, nullptr, SW_SHOWNORMAL);
    done = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 60000));
  script.join();
  const std::vector<std::string> lines = recorded(2);
  ASSERT_EQ(2u, lines.size()) << "the shell did not fall back on the commands";
  EXPECT_NE(std::string::npos, lines[0].find("open \"C:\\windows\\system32\"")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("explore \"C:\\windows\"")) << lines[1];
  EXPECT_TRUE(navigations().empty()) << "the window served another thread's request";
  EXPECT_TRUE(shellCalls.empty()) << "the window ran a verb for another thread's request";
  std::printf("the shell's boxes: %zu\n", boxes.closed().size());
}

}  // namespace

// What the test's client's executes show: the open command's path or item
// ID list, commands that are not carried out, and Unicode command blocks.
#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "id_list_builder.h"
#include "recording_dde_client.h"
#include "shell_blocks.h"
#include "shell_execute_record.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support
using tolvane_testing::RecordingDouble;

TEST_F(FolderDdeTest, OpenNavigatesToThePathOrElseToTheList) {
  ExecuteAck ack = execute("[ViewFolder(\"C:\\Windows\", 0, 1)]");
  EXPECT_EQ(browser.window(), ack.server);
  EXPECT_EQ(0x8000, ack.status) << "fAck alone";
  EXPECT_EQ(0u, ack.lockCount) << "the command block was left locked";
  EXPECT_EQ(std::vector<std::string>{std::string("Navigate(C:\\Windows") + kNullOptions},
            navigations());

  // An empty path and a list in the pointer form, in comctl32's shared heap.
  RecordingDouble::clearCalls();
  const std::vector<BYTE> list = makeIdList({100, 21});
  tolvane::testing::Comctl32Heap heap;
  ASSERT_NE(nullptr, heap.alloc);
  const size_t listsBefore = spy->liveOfSize(list.size());
  void* block = heap.alloc(static_cast<DWORD>(list.size()));
  std::memcpy(block, list.data(), list.size());
  ack = execute("[ViewFolder(\"\", " + number(block) + ", 1)]");
  EXPECT_EQ(0x8000, ack.status);
  EXPECT_EQ(std::vector<std::string>{"Navigate2(vt=0x2011 dims=1 lbound=0 bytes=" + hex(list) +
                                     kEmptyOptions},
            navigations());
  EXPECT_EQ(listsBefore, spy->liveOfSize(list.size())) << "the list's copy was left behind";

  // Neither path nor list: recognised, nothing to show.
  RecordingDouble::clearCalls();
  EXPECT_EQ(0x8000, execute("[viewfolder(\"\", 0, 1)]").status);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(FolderDdeTest, CommandsThatAreNotCarriedOutAreAcknowledgedWithoutFAck) {
  EXPECT_EQ(0, execute("[OpenFolder(\"C:\\Windows\", 0, 1)]").status) << "unknown name";
  EXPECT_EQ(0, execute("garbage").status);
  EXPECT_EQ(0, execute("").status);
  EXPECT_TRUE(navigations().empty());
  EXPECT_TRUE(shellCalls.empty());
}

TEST_F(FolderDdeTest, UnicodeCommandsBetweenUnicodeWindowsAreReadInTheAnsiCodePage) {
  if (!shape.unicodeWindow) {
    GTEST_SKIP() << "runs in the Unicode host's run (VESSORY_HOST_SHAPE=unicode)";
  }
  ASSERT_TRUE(::IsWindowUnicode(browser.window()));
  ASSERT_TRUE(::IsWindowUnicode(client));
  struct Case {
    const char* what;
    std::wstring text;
    WORD status;
    std::string shown;  // navigated to; empty: nothing
  };
  const Case cases[] = {
      {"a path in the ANSI code page", L"[ViewFolder(\"C:\\Gr\u00f6\u00dfe\", 0, 1)]", 0x8000,
       std::string("Navigate(C:\\Gr\xf6\xdf"
                   "e") +
           kNullOptions},
      {"a character without an ANSI form", L"[ViewFolder(\"C:\\\u4e2d\", 0, 1)]", 0, ""},
      {"a character with only a best-fit form", L"[ViewFolder(\"C:\\\u0100\", 0, 1)]", 0, ""},
      {"an explore command without an ANSI form", L"[ExploreFolder(\"C:\\\u4e2d\", 0, 1)]", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDouble::clearCalls();
    const SIZE_T size = (c.text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    ASSERT_NE(nullptr, block);
    std::memcpy(::GlobalLock(block), c.text.c_str(), size);
    ::GlobalUnlock(block);
    EXPECT_EQ(c.status, execute("", block).status);
    EXPECT_EQ(c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown},
              navigations());
  }
  // An ANSI client's block is ANSI, whatever the window is.
  terminate();
  const HWND unicodeClient = client;
  client = makeClientWindow(/*ansi=*/true);
  ASSERT_NE(nullptr, client);
  RecordingDouble::clearCalls();
  EXPECT_EQ(0x8000, execute("[ViewFolder(\"C:\\Windows\", 0, 1)]").status);
  EXPECT_EQ(1u, navigations().size());
  ::DestroyWindow(client);
  client = unicodeClient;
}

}  // namespace

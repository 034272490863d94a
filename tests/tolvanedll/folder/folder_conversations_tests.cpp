// Window handles as the folder DDE compares them, and the table of live
// conversations: one entry per client window whatever its spelling, freed
// when its window is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include "folder_conversations.h"
#include "folder_windows.h"
#include "window_spellings.h"

namespace {

using tolvane::testing::spellingsOf;

// Plain windows of this thread, destroyed with the fixture.
class WindowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HWND window : windows_) ::DestroyWindow(window);
  }

  // A top-level window, a child of `parent`, or a message-only window.
  HWND make(HWND parent = nullptr) {
    const HWND window =
        ::CreateWindowA("STATIC", "", parent && parent != HWND_MESSAGE ? WS_CHILD : WS_OVERLAPPED,
                        0, 0, 10, 10, parent, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(nullptr, window);
    if (!parent || parent == HWND_MESSAGE) windows_.push_back(window);
    return window;
  }

 private:
  std::vector<HWND> windows_;
};

TEST_F(WindowsTest, EverySpellingOfAWindowNormalisesToItsFullHandle) {
  const HWND top = make();
  const HWND child = make(top);
  const HWND grandchild = make(child);
  const HWND messageOnly = make(HWND_MESSAGE);
  for (HWND window : {top, child, grandchild, messageOnly}) {
    for (const auto& spelling : spellingsOf(window)) {
      SCOPED_TRACE(spelling.what);
      ASSERT_TRUE(::IsWindow(spelling.window)) << "the platform no longer takes this spelling";
      EXPECT_EQ(window, tolvane::normalisedWindow(spelling.window));
    }
  }
  EXPECT_EQ(nullptr, tolvane::normalisedWindow(nullptr));
  const HWND gone = make();
  ::DestroyWindow(gone);
  for (const auto& spelling : spellingsOf(gone)) {
    SCOPED_TRACE(spelling.what);
    EXPECT_EQ(nullptr, tolvane::normalisedWindow(spelling.window));
  }
}

TEST_F(WindowsTest, AClientWindowHasOneConversation) {
  const HWND server = make();
  const HWND otherServer = make();
  const HWND client = make();
  const size_t before = tolvane::conversationCount();
  EXPECT_TRUE(tolvane::beginConversation(server, client));
  EXPECT_TRUE(tolvane::beginConversation(server, client)) << "again with the same server";
  EXPECT_FALSE(tolvane::beginConversation(otherServer, client)) << "a second conversation";
  EXPECT_EQ(before + 1, tolvane::conversationCount());
  EXPECT_TRUE(tolvane::isLiveConversation(server, client));
  EXPECT_FALSE(tolvane::isLiveConversation(otherServer, client));

  EXPECT_FALSE(tolvane::endConversation(otherServer, client));
  EXPECT_TRUE(tolvane::endConversation(server, client));
  EXPECT_FALSE(tolvane::endConversation(server, client)) << "ended twice";
  EXPECT_FALSE(tolvane::isLiveConversation(server, client));
  EXPECT_TRUE(tolvane::beginConversation(otherServer, client)) << "a new one after the end";
  tolvane::endConversations(otherServer);
  EXPECT_EQ(before, tolvane::conversationCount());
}

TEST_F(WindowsTest, EntriesOfWindowsThatAreGoneAreFreed) {
  const HWND server = make();
  const size_t before = tolvane::conversationCount();
  std::vector<HWND> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(make());
    ASSERT_TRUE(tolvane::beginConversation(server, clients.back())) << "more than 16 clients";
  }
  EXPECT_EQ(before + clients.size(), tolvane::conversationCount());
  for (HWND client : clients) ::DestroyWindow(client);
  EXPECT_EQ(before, tolvane::conversationCount());
  // A new window in a gone one's place in the handle table is not its client.
  const HWND later = make();
  EXPECT_FALSE(tolvane::isLiveConversation(server, later));
}

}  // namespace

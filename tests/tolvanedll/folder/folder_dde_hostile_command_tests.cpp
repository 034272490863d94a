// Commands a peer posts as if from the live client to bring the window
// down: shared blocks flipped while they are read, and malformed texts.
#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "message_pump.h"
#include "owners/kernel.h"
#include "recording_dde_client.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support

TEST_F(FolderDdeTest, APeerRacingItsSharedBlocksCannotBringTheWindowDown) {
  useAnsiClient();  // the peer's blocks are ANSI
  // The peer posts its commands as if from our client, whose conversation
  // is live, so they are carried out while the peer flips the blocks.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  const owners::UniqueKernelHandle done(
      ::CreateEventA(nullptr, TRUE, FALSE, "TolvaneFolderRaceDone"));
  ASSERT_TRUE(done);
  constexpr size_t kCommands = 300;
  const owners::UniqueKernelHandle peer =
      startPeer("race " + number(browser.window()) + " " + number(client) + " " +
                std::to_string(kCommands) + " TolvaneFolderRaceDone");
  ASSERT_TRUE(peer);
  pumpUntil([] { return clientMessages.size() >= kCommands; }, 60000);
  ::SetEvent(done.get());
  EXPECT_EQ(0u, finishPeer(peer, 30000)) << "the peer could not run";

  EXPECT_EQ(kCommands, clientMessages.size());
  for (const RecordedAck& ack : takeAcks()) EXPECT_EQ(0x8000, ack.status);
  // Each list shown is the one the peer's block held at one moment, whole:
  // a first count of 0xFFFF leads past the block, and such a list is not shown.
  const std::string shown = "Navigate2(vt=0x2011 dims=1 lbound=0 bytes=0600" +
                            hex({'p', 'e', 'e', 'r'}) + "0000" + kEmptyOptions;
  size_t lists = 0;
  for (const std::string& call : navigations()) {
    EXPECT_EQ(shown, call);
    ++lists;
  }
  std::printf("%zu of %zu commands showed the peer's list\n", lists, kCommands);
}

TEST_F(FolderDdeTest, MalformedCommandsOfALiveClientHarmNothing) {
  useAnsiClient();  // the peer's blocks are ANSI
  // Commands posted as if from our client, whose conversation is live, so
  // that they reach the parser: huge, unterminated, cut, with numbers of
  // every size and addresses of nothing.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  constexpr size_t kMegabyte = 1 << 20;
  const std::string longPath(259, 'C');
  struct Case {
    const char* what;
    const char* text;
    size_t size;  // 0: the text's own length
    WORD status;
    std::string path;  // navigated to; empty: nothing
  };
  const Case cases[] = {
      {"an open command, then a megabyte of blanks", "[ViewFolder(\"C:\\flood\", 0, 1) ", kMegabyte,
       0x8000, "C:\\flood"},
      {"a path of a megabyte without its closing quote", "[ViewFolder(\"C", kMegabyte, 0x8000,
       longPath},
      {"a megabyte of brackets", "[", kMegabyte, 0, ""},
      {"a name of a megabyte", "[V", kMegabyte, 0, ""},
      {"a list number of a megabyte of digits", "[ViewFolder(\"\", 9", kMegabyte, 0x8000, ""},
      {"a list field of a megabyte of colons", "[ViewFolder(\"\", :", kMegabyte, 0x8000, ""},
      {"a list field of a megabyte of signs", "[ViewFolder(\"\", -", kMegabyte, 0x8000, ""},
      {"a megabyte of commas", "[ViewFolder(\"\",", kMegabyte, 0x8000, ""},
      {"a show number of a megabyte of digits", "[ViewFolder(\"C:\\x\", 0, 9", kMegabyte, 0x8000,
       "C:\\x"},
      {"one byte", "[", 1, 0, ""},
      {"a name cut short", "[ViewFol", 0, 0, ""},
      {"a whole command without a terminator", "[ViewFolder(\"C:\\y\", 0, 1)]", 0, 0x8000, "C:\\y"},
      {"the largest shared handle and process", "[ViewFolder(\"\", :4294967295:4294967295, 1)]", 0,
       0x8000, ""},
      {"a shared handle of process 0", "[ViewFolder(\"\", :4:0, 1)]", 0, 0x8000, ""},
      {"the address 1", "[ViewFolder(\"\", 1, 1)]", 0, 0x8000, ""},
      {"the address -1", "[ViewFolder(\"\", -1, 1)]", 0, 0x8000, ""},
      {"the address 65536", "[ViewFolder(\"\", 65536, 1)]", 0, 0x8000, ""},
      {"an address high in the space", "[ViewFolder(\"\", 2147418112, 1)]", 0, 0x8000, ""},
  };
  std::string arguments = "flood " + number(browser.window());
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const size_t size = c.size ? c.size : std::strlen(c.text);
    arguments += " 1 " + std::to_string(size) + " " + number(client) + " " + quoted(c.text);
    if (!c.path.empty()) paths.push_back("Navigate(" + c.path + kNullOptions);
  }
  ASSERT_EQ(0u, runPeer(arguments));
  pumpUntil([&] { return clientMessages.size() >= std::size(cases); }, 30000);
  const std::vector<RecordedAck> acks = takeAcks();
  ASSERT_EQ(std::size(cases), acks.size()) << "one acknowledgement per command";
  for (size_t i = 0; i < acks.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].status, acks[i].status);
  }
  EXPECT_EQ(paths, navigations());
}

}  // namespace

// The folder DDE conversation: its initiates and terminates, who gets one,
// and the atoms of the names, for the test's client and the shell's.
#include <windows.h>
#include <dde.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atom_references.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "registry_guard.h"
#include "shell_dde_client.h"
#include "vessory/dialog_closer.h"
#include "window_spellings.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support
using tolvane_testing::RecordingDouble;

TEST_F(FolderDdeTest, InitiateWithTheRegisteredNamesGetsOneSynchronousAck) {
  const ATOM application = ::GlobalAddAtomA(kApplication);
  const ATOM topic = ::GlobalAddAtomA(kTopic);
  const std::vector<ClientMessage> answers = initiate(kApplication, kTopic);
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(static_cast<UINT>(WM_DDE_ACK), answers[0].message);
  EXPECT_EQ(browser.window(), reinterpret_cast<HWND>(answers[0].wParam));
  EXPECT_EQ(application, LOWORD(answers[0].lParam));
  EXPECT_EQ(topic, HIWORD(answers[0].lParam));
  // Atom names are case-insensitive, so is the match.
  EXPECT_EQ(1u, initiate("tolvanetestfolders", "TOLVANETESTTOPIC").size());
  // The references of the two acknowledgements were the client's, and it
  // deleted them; the window took none of ours.
  EXPECT_EQ(1, atomReferences(kApplication));
  EXPECT_EQ(1, atomReferences(kTopic));
  ::GlobalDeleteAtom(application);
  ::GlobalDeleteAtom(topic);
  pumpUntil([] { return false; }, 50);
  EXPECT_EQ(2u, clientMessages.size()) << "nothing but the two acknowledgements";
}

TEST_F(FolderDdeTest, InitiatesThatGetNoAnswer) {
  struct Case {
    const char* what;
    const char* application;
    const char* topic;
    bool busy;
  };
  const Case cases[] = {
      {"zero topic atom", kApplication, nullptr, false},
      {"zero application atom", nullptr, kTopic, false},
      {"both atoms zero", nullptr, nullptr, false},
      {"another topic", kApplication, "Other", false},
      {"another application", "Other", kTopic, false},
      {"while a shell command runs", kApplication, kTopic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().busy = c.busy ? 1 : 0;
    EXPECT_TRUE(initiate(c.application, c.topic).empty());
    host().busy = 0;
  }
  pumpUntil([] { return false; }, 50);
  EXPECT_TRUE(clientMessages.empty());
}

TEST_F(FolderDdeTest, ATerminateIsAnsweredOnlyForALiveConversation) {
  // No conversation: no answer. The answer to the live one below, which
  // comes after it, shows that none came for this one.
  ::SendMessageA(browser.window(), WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(client), 0);
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  ::SendMessageA(browser.window(), WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(client), 0);
  EXPECT_TRUE(clientMessages.empty()) << "the answer is posted, not sent";
  ASSERT_TRUE(pumpUntil([] { return !clientMessages.empty(); }));
  pumpUntil([] { return false; }, 50);
  ASSERT_EQ(1u, clientMessages.size()) << "a terminate outside a conversation was answered";
  EXPECT_EQ(static_cast<UINT>(WM_DDE_TERMINATE), clientMessages[0].message);
  EXPECT_EQ(browser.window(), reinterpret_cast<HWND>(clientMessages[0].wParam));
  EXPECT_EQ(0, clientMessages[0].lParam);
}

TEST_F(FolderDdeTest, EverySpellingOfTheClientsHandleNamesItsOneConversation) {
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  const std::vector<tolvane::testing::Spelling> spellings = tolvane::testing::spellingsOf(client);
  for (size_t i = 0; i < spellings.size(); ++i) {
    const auto& begun = spellings[i];
    const auto& used = spellings[(i + 1) % spellings.size()];
    const auto& ended = spellings[(i + 2) % spellings.size()];
    SCOPED_TRACE(std::string("begun with ") + begun.what + ", used with " + used.what +
                 ", ended with " + ended.what);
    spelling = begun.window;
    ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
    clientMessages.clear();
    spelling = used.window;
    EXPECT_EQ(0x8000, execute(open).status);
    spelling = ended.window;
    terminate();
    EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received) << "after the terminate";
  }
  EXPECT_EQ(spellings.size(), navigations().size());
}

TEST_F(FolderDdeTest, ExecutesAreCarriedOutOnlyWithinALiveConversation) {
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received) << "before any initiate";
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(0x8000, execute(open).status) << "after the initiate";
  terminate();
  EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received) << "after the terminate";
  EXPECT_EQ(0x8000, execute(open).status) << "in a new conversation";
  EXPECT_EQ(2u, navigations().size());
  // The conversation ends with the window, and a new window knows nothing of it.
  browser.close();
  ASSERT_TRUE(openBrowser());
  RecordingDouble::clearCalls();
  EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received) << "with a new window";
  EXPECT_TRUE(navigations().empty());
}

TEST_F(FolderDdeTest, ASlowClientKeepsItsAtomsAndGetsOneAnswerPerExecute) {
  // A client that takes 1.5 s over the acknowledgement of its initiate: the
  // acknowledgement is a call that runs to its end, its atoms are the
  // client's, which deletes them, and the window deletes none of them
  // itself. Our references hold the atoms: a second delete would take one.
  const NameReferences held;
  nextAckDelayMs = 1500;
  const DWORD start = ::GetTickCount();
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  EXPECT_GE(::GetTickCount() - start, 1400u) << "the client's delay did not happen";
  EXPECT_EQ(1, atomReferences(kApplication)) << "the window deleted the client's atoms";
  EXPECT_EQ(1, atomReferences(kTopic));
  clientMessages.clear();
  EXPECT_EQ(0x8000, execute("[ViewFolder(\"C:\\Windows\", 0, 1)]").status);
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(1u, clientMessages.size()) << "not one answer to the execute";
  EXPECT_EQ(1u, navigations().size());
}

TEST_F(FolderDdeTest, ConversationsOfTheShellsClientsLeaveTheAtomsReferencesAlone) {
  // References of our own, so that the atoms and their counts stay put.
  ::GlobalAddAtomA(kApplication);
  ::GlobalAddAtomA(kTopic);

  EXPECT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"));
  EXPECT_EQ(1, atomReferences(kApplication)) << "after the DDE management library's conversation";
  EXPECT_EQ(1, atomReferences(kTopic));

  // The shell's own open request for a folder (without the class, Wine's
  // shell hands a directory to its explorer program). The shell wants a
  // command for the verb before it tries DDE: the recorder, which runs only
  // if no window answers the conversation.
  RegistryGuard commandKey("Folder\\shell\\open\\command");
  ASSERT_TRUE(
      setDefaultValue("Folder\\shell\\open\\command",
                      ("\"" + programPath("shellrecorder.exe") + "\" open \"%1\"").c_str()));
  vessory::DialogCloser boxes;
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_CLASSNAME;
  info.lpClass = "Folder";
  info.lpVerb = "open";
  info.lpFile = "C:\\windows\\system32";
  info.nShow = SW_SHOWNORMAL;
  EXPECT_TRUE(::ShellExecuteExA(&info));
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(1, atomReferences(kApplication)) << "after the shell's open request";
  EXPECT_EQ(1, atomReferences(kTopic));
  const std::vector<std::string> expected = {
      std::string("Navigate(C:\\Windows") + kNullOptions,
      std::string("Navigate(C:\\windows\\system32") + kNullOptions};
  EXPECT_EQ(expected, navigations());
  EXPECT_TRUE(boxes.closed().empty());

  ::GlobalDeleteAtom(::GlobalFindAtomA(kApplication));
  ::GlobalDeleteAtom(::GlobalFindAtomA(kTopic));
}

}  // namespace

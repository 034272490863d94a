// The folder requests over DDE, in a browser window of this process on the
// recording WebBrowser double: a client window plays the shell's side of
// the conversation and records every message it gets, in order.
#pragma once

#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "browser_host.h"
#include "dde_test_texts.h"
#include "malloc_spy.h"
#include "message_pump.h"
#include "recording_dde_client.h"
#include "registry_guard.h"
#include "shell_execute_record.h"

namespace tolvane::testing {

class FolderDdeTest : public tolvane_testing::BrowserWindowTest {
 protected:
  // The registry as the browser's setup reads it, put back afterwards.
  RegistryGuard openKey_{"Folder\\shell\\open\\ddeexec"};
  RegistryGuard applicationKey_{"Folder\\shell\\open\\ddeexec\\application"};
  RegistryGuard topicKey_{"Folder\\shell\\open\\ddeexec\\topic"};
  RegistryGuard exploreKey_{"Folder\\shell\\explore\\ddeexec"};
  RegistryGuard findKey_{"Directory\\shell\\find\\ddeexec"};
  tolvane::testing::MallocSpy* spy = tolvane::testing::MallocSpy::instance();
  HWND client = nullptr;
  HWND spelling = nullptr;  // when set, the spelling of the client's handle the messages carry
  bool conversing = false;  // the client has a live conversation with the window

  HWND sender() const { return spelling ? spelling : client; }

  // An ANSI client in place of the test's own, for the tests in which a
  // peer (whose blocks are ANSI) posts as if from the client.
  void useAnsiClient() {
    if (!::IsWindowUnicode(client)) return;
    ::DestroyWindow(client);
    client = makeClientWindow(/*ansi=*/true);
    ASSERT_NE(nullptr, client);
  }

  void SetUp() override {
    BrowserWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(setDefaultValue("Folder\\shell\\open\\ddeexec\\application", kApplication));
    ASSERT_TRUE(setDefaultValue("Folder\\shell\\open\\ddeexec\\topic", kTopic));
    ASSERT_TRUE(setDefaultValue("Folder\\shell\\open\\ddeexec", "[ViewFolder(\"%l\", %I, %S)]"));
    ASSERT_TRUE(
        setDefaultValue("Folder\\shell\\explore\\ddeexec", "[ExploreFolder(\"%l\", %I, %S)]"));
    ASSERT_TRUE(setDefaultValue("Directory\\shell\\find\\ddeexec", "[FindFolder(\"%l\", %I)]"));
    ASSERT_TRUE(openBrowser());
    // The names are read; without these keys the shell's own explore and
    // find verbs run their commands instead of trying DDE themselves.
    tolvane::testing::deleteKey("Folder\\shell\\explore\\ddeexec");
    tolvane::testing::deleteKey("Directory\\shell\\find\\ddeexec");

    client = makeClientWindow();
    ASSERT_NE(nullptr, client);
    clientMessages.clear();
    shellCalls.clear();
    duringShellCall = nullptr;
    tolvane_testing::RecordingDouble::clearCalls();
    ASSERT_NE(nullptr, spy);
  }

  void TearDown() override {
    if (client) ::DestroyWindow(client);
    BrowserWindowTest::TearDown();
    EXPECT_EQ(0, ::GlobalFindAtomA(kApplication)) << "an atom was left behind";
    EXPECT_EQ(0, ::GlobalFindAtomA(kTopic)) << "an atom was left behind";
    // Whatever a peer's commands named, the process heap is whole.
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr)) << "the process heap is damaged";
  }

  BrowserHost& host() { return *static_cast<BrowserHost*>(browser.browserObject()); }

  // Sends WM_DDE_INITIATE for the names (null: a zero atom); the
  // acknowledgements that came back before the send returned.
  std::vector<ClientMessage> initiate(const char* application, const char* topic) {
    const ATOM applicationAtom = application ? ::GlobalAddAtomA(application) : 0;
    const ATOM topicAtom = topic ? ::GlobalAddAtomA(topic) : 0;
    const size_t first = clientMessages.size();
    initiating = true;
    ::SendMessageA(browser.window(), WM_DDE_INITIATE, reinterpret_cast<WPARAM>(sender()),
                   MAKELPARAM(applicationAtom, topicAtom));
    initiating = false;
    std::vector<ClientMessage> answers(clientMessages.begin() + first, clientMessages.end());
    if (applicationAtom) ::GlobalDeleteAtom(applicationAtom);
    if (topicAtom) ::GlobalDeleteAtom(topicAtom);
    // The atoms of an acknowledgement are the client's to delete.
    for (const ClientMessage& answer : answers) {
      ::GlobalDeleteAtom(LOWORD(answer.lParam));
      ::GlobalDeleteAtom(HIWORD(answer.lParam));
    }
    if (!answers.empty()) conversing = true;
    return answers;
  }

  // Sends WM_DDE_TERMINATE and takes the posted answer off the record.
  void terminate() {
    const size_t first = clientMessages.size();
    ::SendMessageA(browser.window(), WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(sender()), 0);
    EXPECT_TRUE(pumpUntil([&] { return clientMessages.size() > first; }));
    clientMessages.resize(first);
    conversing = false;
  }

  // Posts the text as WM_DDE_EXECUTE in a block of its own (or the given
  // handle) and waits for the acknowledgement; frees the handle it gives back.
  // Starts a conversation first unless the client has one; with `converse`
  // false the client is to have none, and no acknowledgement may come.
  ExecuteAck execute(const std::string& text, HGLOBAL command = nullptr, bool converse = true) {
    if (converse && !conversing) {
      EXPECT_EQ(1u, initiate(kApplication, kTopic).size());
      clientMessages.clear();
    }
    if (!command) command = commandBlock(text, client, browser.window());
    const size_t first = clientMessages.size();
    EXPECT_TRUE(
        ::PostMessageA(browser.window(), WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(sender()),
                       ::PackDDElParam(WM_DDE_EXECUTE, 0, reinterpret_cast<UINT_PTR>(command))));
    if (converse) return acknowledgement(first, command);
    // Handled once the queue is empty (the window is this thread's); the
    // block stays the client's.
    EXPECT_TRUE(queueDrains());
    EXPECT_EQ(first, clientMessages.size()) << "an execute outside a conversation was answered";
    clientMessages.resize(first);
    EXPECT_EQ(nullptr, ::GlobalFree(command));
    return ExecuteAck{};
  }

  // The acknowledgement after clientMessages[first] for the command handle.
  ExecuteAck acknowledgement(size_t first, HGLOBAL command) {
    ExecuteAck ack;
    pumpUntil([&] { return clientMessages.size() > first; });
    EXPECT_EQ(first + 1, clientMessages.size()) << "one acknowledgement per execute";
    if (clientMessages.size() <= first) return ack;
    const ClientMessage& message = clientMessages[first];
    EXPECT_EQ(static_cast<UINT>(WM_DDE_ACK), message.message);
    ack.received = true;
    ack.server = reinterpret_cast<HWND>(message.wParam);
    UINT_PTR status = 0;
    EXPECT_TRUE(::UnpackDDElParam(WM_DDE_ACK, message.lParam, &status, &ack.handle));
    ::FreeDDElParam(WM_DDE_ACK, message.lParam);
    ack.status = static_cast<WORD>(status);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(command), ack.handle)
        << "the command handle came not back";
    ack.lockCount = ::GlobalFlags(command) & GMEM_LOCKCOUNT;
    EXPECT_EQ(nullptr, ::GlobalFree(command));
    return ack;
  }

  std::vector<std::string> navigations() {
    std::vector<std::string> found;
    for (const std::string& call : tolvane_testing::RecordingDouble::calls()) {
      if (call.rfind("Navigate", 0) == 0) found.push_back(call);
    }
    return found;
  }
};

}  // namespace tolvane::testing

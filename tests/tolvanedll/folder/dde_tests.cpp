// The folder requests over DDE, in a browser window of this process on the
// recording WebBrowser double: a client window plays the shell's side of
// the conversation and records every message it gets, in order.
// windows.h comes before the other Windows headers.
// clang-format off
#include <windows.h>
#include <dde.h>
#include <ddeml.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_fixture.h"
#include "host_shape.h"
#include "browser_host.h"
#include "folder_windows.h"
#include "window_proc.h"
#include "id_list_builder.h"
#include "malloc_spy.h"
#include "owners/kernel.h"
#include "registry_guard.h"
#include "shell_blocks.h"
#include "vessory/dialog_closer.h"
#include "window_spellings.h"
#include "vessory/imports.h"
#include "vessory/host.h"
#include "dde_server_process.h"

namespace {

using tolvane::BrowserHost;
using tolvane::testing::makeIdList;
using tolvane::testing::RegistryGuard;
using tolvane::testing::setDefaultValue;
using tolvane_testing::RecordingDouble;

constexpr const char* kApplication = "TolvaneTestFolders";
constexpr const char* kTopic = "TolvaneTestTopic";
constexpr const char* kEmptyOptions = "|empty,empty,empty,empty)";
constexpr const char* kNullOptions = "|null,null,null,null)";

// What the client window got.
struct ClientMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HWND window = nullptr;  // the recording window that got it
};
std::vector<ClientMessage> clientMessages;

// The stand-in host's shape for this run (VESSORY_HOST_SHAPE).
const vessory_browser::HostShape shape = vessory_browser::HostShape::fromEnvironment();

bool initiating = false;  // the test's client is sending an initiate

// How long the client takes over its next acknowledgement, on top of the
// host's shape; 0 once it took it.
DWORD nextAckDelayMs = 0;

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_DDE_FIRST && message <= WM_DDE_LAST) {
    // A slow host's clients take their time over the acknowledgement of
    // their initiate.
    if (message == WM_DDE_ACK && initiating && shape.slowClientMs) ::Sleep(shape.slowClientMs);
    if (message == WM_DDE_ACK && nextAckDelayMs) ::Sleep(std::exchange(nextAckDelayMs, 0));
    clientMessages.push_back({message, wParam, lParam, window});
    return 0;
  }
  return ::IsWindowUnicode(window) ? ::DefWindowProcW(window, message, wParam, lParam)
                                   : ::DefWindowProcA(window, message, wParam, lParam);
}

// UTF-16 of an ANSI text.
std::wstring wide(const std::string& text) {
  std::wstring result(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      result.data(), static_cast<int>(result.size()));
  result.resize(n > 0 ? n : 0);
  return result;
}

// A command block as the client window posts it: UTF-16 between two
// Unicode windows (the documented form of WM_DDE_EXECUTE), else ANSI.
HGLOBAL commandBlock(const std::string& text, HWND client, HWND server) {
  const bool unicode = ::IsWindowUnicode(client) && ::IsWindowUnicode(server);
  const std::wstring wideText = wide(text);
  const SIZE_T size = unicode ? (wideText.size() + 1) * sizeof(wchar_t) : text.size() + 1;
  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) return nullptr;
  std::memcpy(::GlobalLock(block),
              unicode ? static_cast<const void*>(wideText.c_str()) : text.c_str(), size);
  ::GlobalUnlock(block);
  return block;
}

// One call of ShellExecuteExA, as the library made it.
struct ShellCall {
  DWORD size = 0;
  ULONG mask = 0;
  std::string verb, file, folderClass;
  std::vector<BYTE> idList;
  HWND owner = nullptr;
  int show = 0;
  LONG busy = 0;                 // the host's busy flag during the call
  size_t answersDuringCall = 0;  // acknowledgements to an initiate sent meanwhile
  BOOL result = FALSE;           // the shell's answer
  UINT_PTR instApp = 0;
};
std::vector<ShellCall> shellCalls;
std::function<void(ShellCall&)> duringShellCall;
using ShellExecuteFn = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);
ShellExecuteFn realShellExecute = nullptr;

std::string textOrEmpty(const char* text) { return text ? text : "(null)"; }

BOOL WINAPI recordShellExecute(SHELLEXECUTEINFOA* info) {
  ShellCall call;
  call.size = info->cbSize;
  call.mask = info->fMask;
  call.verb = textOrEmpty(info->lpVerb);
  call.file = textOrEmpty(info->lpFile);
  call.folderClass = textOrEmpty(info->lpClass);
  const auto list = static_cast<LPCITEMIDLIST>(info->lpIDList);
  if (list) call.idList = tolvane::testing::bytesOf(list, ::ILGetSize(list));
  call.owner = info->hwnd;
  call.show = info->nShow;
  if (duringShellCall) duringShellCall(call);
  call.result = realShellExecute(info);
  call.instApp = reinterpret_cast<UINT_PTR>(info->hInstApp);
  shellCalls.push_back(call);
  return call.result;
}

std::string hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char digits[3];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

std::string number(const void* p) {
  return std::to_string(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p)));
}

// Handles the thread's messages until done() or the time limit.
bool pumpUntil(const std::function<bool()>& done, DWORD limitMs = 10000) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG message;
    // Bounded too: a message that keeps posting itself never empties the queue.
    while (::GetTickCount() - start <= limitMs &&
           ::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::DispatchMessageA(&message);
    }
    if (done()) return true;
    if (::GetTickCount() - start > limitMs) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

std::string programPath(const char* name) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

// References on the global atom of that name, counted by deleting them one
// by one; they are added back afterwards.
int atomReferences(const char* name) {
  int count = 0;
  for (ATOM atom; count < 1000 && (atom = ::GlobalFindAtomA(name)) != 0; ++count) {
    ::GlobalDeleteAtom(atom);
  }
  for (int i = 0; i < count; ++i) ::GlobalAddAtomA(name);
  return count;
}

// References of our own on the two names' atoms for its lifetime.
struct NameReferences {
  owners::UniqueGlobalAtom application{::GlobalAddAtomA(kApplication)};
  owners::UniqueGlobalAtom topic{::GlobalAddAtomA(kTopic)};
};

// Starts tolvane_folder_peer.exe with the arguments; its process, or none
// when it could not start.
owners::UniqueKernelHandle startProgram(const char* name, const std::string& arguments,
                                        DWORD* processId = nullptr) {
  const std::string program = programPath(name);
  std::string commandLine = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    ADD_FAILURE() << name << " could not start";
    return owners::UniqueKernelHandle();
  }
  ::CloseHandle(process.hThread);
  if (processId) *processId = process.dwProcessId;
  return owners::UniqueKernelHandle(process.hProcess);
}

owners::UniqueKernelHandle startPeer(const std::string& arguments) {
  return startProgram("tolvane_folder_peer.exe", arguments);
}

// A client of the DDE management library, as the shell uses: connects to
// the registered names and executes the text. False when no conversation
// came about; a failed execute is reported here.
// In a Unicode host the client is a Unicode one, as the shell's is.
bool executeAsTheShell(const char* text) {
  const bool unicode = shape.unicodeWindow;
  DWORD instance = 0;
  const UINT started = unicode ? ::DdeInitializeW(&instance, nullptr, APPCMD_CLIENTONLY, 0)
                               : ::DdeInitializeA(&instance, nullptr, APPCMD_CLIENTONLY, 0);
  if (started != DMLERR_NO_ERROR) {
    ADD_FAILURE() << "DdeInitialize failed";
    return false;
  }
  const HSZ service =
      unicode ? ::DdeCreateStringHandleW(instance, wide(kApplication).c_str(), CP_WINUNICODE)
              : ::DdeCreateStringHandleA(instance, kApplication, CP_WINANSI);
  const HSZ topic = unicode
                        ? ::DdeCreateStringHandleW(instance, wide(kTopic).c_str(), CP_WINUNICODE)
                        : ::DdeCreateStringHandleA(instance, kTopic, CP_WINANSI);
  const HCONV conversation = ::DdeConnect(instance, service, topic, nullptr);
  if (conversation) {
    std::string command = text;
    std::wstring wideCommand = wide(command);
    BYTE* const data = unicode ? reinterpret_cast<BYTE*>(wideCommand.data())
                               : reinterpret_cast<BYTE*>(command.data());
    const DWORD size = unicode ? static_cast<DWORD>((wideCommand.size() + 1) * sizeof(wchar_t))
                               : static_cast<DWORD>(command.size() + 1);
    DWORD result = 0;
    EXPECT_NE(nullptr, ::DdeClientTransaction(data, size, conversation, nullptr, 0, XTYP_EXECUTE,
                                              10000, &result));
    ::DdeDisconnect(conversation);
  } else {
    ADD_FAILURE() << "no conversation: 0x" << std::hex << ::DdeGetLastError(instance);
  }
  ::DdeFreeStringHandle(instance, service);
  ::DdeFreeStringHandle(instance, topic);
  ::DdeUninitialize(instance);
  return conversation != nullptr;
}

// Lets this thread's messages flow (the peer talks to our window) until the
// peer ends, for at most limitMs, and ends it if it does not; its exit code,
// 255 when it did not start or did not end.
DWORD finishPeer(const owners::UniqueKernelHandle& process, DWORD limitMs) {
  if (!process) return 255;
  const bool ended =
      pumpUntil([&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, limitMs);
  DWORD code = 255;
  ::GetExitCodeProcess(process.get(), &code);
  if (!ended) {
    ADD_FAILURE() << "the peer did not end";
    ::TerminateProcess(process.get(), 255);
  }
  return code;
}

// Runs the peer with the arguments to its end; its exit code, as finishPeer.
DWORD runPeer(const std::string& arguments) { return finishPeer(startPeer(arguments), 60000); }

// A command text quoted for the peer's command line.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"') result += '\\';
    result += c;
  }
  return result + "\"";
}

// Takes every message off this thread's queue; false when it never empties
// (a message that keeps posting itself).
bool queueDrains() {
  for (int i = 0; i < 5000; ++i) {
    MSG message;
    if (!::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return true;
    ::DispatchMessageA(&message);
  }
  return false;
}

// The peer's posted initiates to server for our two names, from each
// spelled window; the peer's exit code. The peer's atoms keep their numbers
// until its initiates are handled: our references hold them until the
// queue is drained.
DWORD postInitiates(HWND server, const std::string& spelled) {
  const NameReferences held;
  const DWORD code =
      runPeer("post-initiate " + number(server) + " " + kApplication + " " + kTopic + spelled);
  if (code == 0) {
    EXPECT_TRUE(queueDrains());
  }
  return code;
}

// An acknowledgement a recording window got.
struct RecordedAck {
  HWND window;
  WORD status;
  UINT_PTR handle;  // not ours to free: a peer's blocks come back to it
};

// The acknowledgements the recording windows got, their lParams freed.
std::vector<RecordedAck> takeAcks() {
  std::vector<RecordedAck> acks;
  for (const ClientMessage& message : clientMessages) {
    if (message.message != WM_DDE_ACK) continue;
    UINT_PTR status = 0;
    UINT_PTR handle = 0;
    if (::UnpackDDElParam(WM_DDE_ACK, message.lParam, &status, &handle)) {
      ::FreeDDElParam(WM_DDE_ACK, message.lParam);
    }
    acks.push_back({message.window, static_cast<WORD>(status), handle});
  }
  clientMessages.clear();
  return acks;
}

struct ExecuteAck {
  bool received = false;
  HWND server = nullptr;
  WORD status = 0;
  UINT_PTR handle = 0;
  UINT lockCount = 0;  // of the command handle when it came back
};

// A client window of this thread, whose DDE messages clientProc records;
// a Unicode one in a Unicode host, unless `ansi`.
HWND makeClientWindow(bool ansi = false) {
  if (shape.unicodeWindow && !ansi) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = clientProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TolvaneFolderTestClientW";
    ::RegisterClassW(&windowClass);  // fails harmlessly once registered
    return ::CreateWindowW(L"TolvaneFolderTestClientW", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                           nullptr, windowClass.hInstance, nullptr);
  }
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = clientProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvaneFolderTestClient";
  ::RegisterClassA(&windowClass);  // fails harmlessly once registered
  return ::CreateWindowA("TolvaneFolderTestClient", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                         nullptr, windowClass.hInstance, nullptr);
}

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
    RecordingDouble::clearCalls();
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
    for (const std::string& call : RecordingDouble::calls()) {
      if (call.rfind("Navigate", 0) == 0) found.push_back(call);
    }
    return found;
  }
};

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

TEST_F(FolderDdeTest, AClientOfAnotherProcessIsNeitherAnsweredNorServed) {
  const DWORD code = runPeer("converse " + number(browser.window()) + " " + kApplication + " " +
                             kTopic + " " + quoted("[ViewFolder(\"C:\\Windows\", 0, 1)]"));
  ASSERT_NE(255u, code) << "the peer could not run";
  EXPECT_EQ(0u, code & 3) << "an initiate from another process was answered";
  EXPECT_EQ(0u, code & 4) << "an execute from another process was answered";
  EXPECT_TRUE(navigations().empty());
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

// A window of this process that records the DDE messages it gets, as the
// test's client does, in place of the browser window's status bar.
WNDPROC statusBarProc = nullptr;
LRESULT CALLBACK recordingStatusBar(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_DDE_FIRST && message <= WM_DDE_LAST) {
    clientMessages.push_back({message, wParam, lParam});
    return 0;
  }
  return ::CallWindowProcA(statusBarProc, window, message, wParam, lParam);
}

// What a hostile peer's commands name: blocks and handles of this process
// that none of its commands may free or close. The pointer form frees the
// block at its address and the shared form the section it names, so the
// commands name a large block of comctl32's heap holding a list, a section
// of the host's own holding a list, a section the shell made for a list,
// and an event.
class HostBait {
 public:
  const std::vector<BYTE> list = makeIdList({20, 14});

  HostBait() {
    // Too large for the heap's free lists: once freed, it is gone and
    // cannot come back as another allocation of the same place.
    constexpr DWORD kLargeBlock = 1 << 20;
    block_ = heap_.alloc ? heap_.alloc(kLargeBlock) : nullptr;
    if (block_) std::memcpy(block_, list.data(), list.size());
    // The host's section: a size word that is not the list's, then the list.
    hostSection_ =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (hostSection_) {
      if (void* view = ::MapViewOfFile(hostSection_, FILE_MAP_WRITE, 0, 0, 0)) {
        const DWORD notTheListsSize = 4096;
        std::memcpy(view, &notTheListsSize, sizeof notTheListsSize);
        std::memcpy(static_cast<BYTE*>(view) + sizeof(DWORD), list.data(), list.size());
        ::UnmapViewOfFile(view);
      }
    }
    if (shared_.alloc) {
      shellSection_ = shared_.alloc(list.data(), static_cast<DWORD>(list.size()), self_);
    }
    event_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~HostBait() {
    if (::HeapValidate(::GetProcessHeap(), 0, block_)) ::HeapFree(::GetProcessHeap(), 0, block_);
    DWORD flags = 0;
    if (::GetHandleInformation(shellSection_, &flags)) shared_.free(shellSection_, self_);
    for (HANDLE handle : {hostSection_, event_}) {
      if (::GetHandleInformation(handle, &flags)) ::CloseHandle(handle);
    }
  }
  HostBait(const HostBait&) = delete;
  HostBait& operator=(const HostBait&) = delete;

  bool ready() const { return block_ && hostSection_ && shellSection_ && event_; }

  // Open commands naming the bait; the shell's section only with
  // `shellSection` (a command of a live conversation's client frees it: it
  // is what the shell hands over).
  std::vector<std::string> commands(bool shellSection) const {
    std::vector<std::string> texts = {"[ViewFolder(\"\", " + number(block_) + ", 1)]",
                                      sharedForm(hostSection_), sharedForm(event_)};
    if (shellSection) texts.push_back(sharedForm(shellSection_));
    return texts;
  }

  // Every block and handle as it was; the shell's section only with `shellSection`.
  void expectIntact(bool shellSection) const {
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, block_)) << "our heap block was freed";
    if (::HeapValidate(::GetProcessHeap(), 0, block_)) {
      EXPECT_EQ(list, tolvane::testing::bytesOf(static_cast<LPCITEMIDLIST>(block_), list.size()));
    }
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(hostSection_, &flags)) << "our section was closed";
    EXPECT_TRUE(::GetHandleInformation(event_, &flags)) << "our event was closed";
    if (!shellSection) return;
    EXPECT_TRUE(::GetHandleInformation(shellSection_, &flags)) << "the shell's section was closed";
    if (void* view = shared_.lock(shellSection_, self_)) {
      EXPECT_EQ(list, tolvane::testing::bytesOf(static_cast<LPCITEMIDLIST>(view), list.size()));
      shared_.unlock(view);
    }
  }

 private:
  std::string sharedForm(HANDLE handle) const {
    return "[ViewFolder(\"\", :" + number(handle) + ":" + std::to_string(self_) + ", 1)]";
  }

  const DWORD self_ = ::GetCurrentProcessId();
  tolvane::testing::Comctl32Heap heap_;
  tolvane::testing::SharedBlocks shared_;
  void* block_ = nullptr;
  HANDLE hostSection_ = nullptr;
  HANDLE shellSection_ = nullptr;
  HANDLE event_ = nullptr;
};

// The peer's "post" arguments: each command from each spelling of each window.
std::string postArguments(HWND server, const std::vector<HWND>& windows,
                          const std::vector<std::string>& texts) {
  std::string arguments = "post " + number(server);
  for (HWND window : windows) {
    for (const auto& spelling : tolvane::testing::spellingsOf(window)) {
      for (const std::string& text : texts)
        arguments += " " + number(spelling.window) + " " + quoted(text);
    }
  }
  return arguments;
}

TEST_F(FolderDdeTest, APeerPassingOffOurWindowsAsItsOwnGetsNothingDone) {
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  // The windows the peer passes off as its own, in every spelling: our
  // client after its conversation ended, the status bar, which never had
  // one, and the browser window itself. The peer sends initiates for them
  // and posts some; neither may open a conversation.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  terminate();
  clientMessages.clear();
  const HWND statusBar = browser.statusBar();
  statusBarProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(statusBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingStatusBar)));
  const std::vector<HWND> windows = {client, statusBar, browser.window()};
  const std::string spelled = tolvane::testing::spellingArguments(windows);
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  ASSERT_EQ(0u, postInitiates(browser.window(), spelled));
  EXPECT_TRUE(clientMessages.empty()) << "an initiate for one of our windows was answered";
  clientMessages.clear();

  const std::vector<std::string> texts = bait.commands(/*shellSection=*/true);
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), windows, texts)));
  EXPECT_TRUE(queueDrains());
  ::SetWindowLongPtrA(statusBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(statusBarProc));
  EXPECT_TRUE(clientMessages.empty()) << "an execute outside a conversation was answered";
  EXPECT_TRUE(navigations().empty());
  bait.expectIntact(/*shellSection=*/true);
}

TEST_F(FolderDdeTest, APeerNamingALiveClientIsServedButFreesNothingOfTheHost) {
  useAnsiClient();  // the peer's blocks are ANSI
  // Executes are posted, so one that names a live conversation's client
  // cannot be told from the client's own: the peer's path is shown, and so
  // is a list that the host's own section holds whole in its view. What it
  // names of ours is not a list handed over, and stays.
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  std::vector<std::string> texts = bait.commands(/*shellSection=*/false);
  texts.push_back("[ViewFolder(\"C:\\peer\", 0, 1)]");
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), {client}, texts)));
  const size_t expected = 3 * texts.size();
  pumpUntil([&] { return clientMessages.size() >= expected; });
  const std::vector<RecordedAck> acks = takeAcks();
  ASSERT_EQ(expected, acks.size());
  for (const RecordedAck& ack : acks) EXPECT_EQ(0x8000, ack.status);
  std::vector<std::string> shown;
  for (int spelling = 0; spelling < 3; ++spelling) {
    shown.push_back("Navigate2(vt=0x2011 dims=1 lbound=0 bytes=" + hex(bait.list) + kEmptyOptions);
    shown.push_back(std::string("Navigate(C:\\peer") + kNullOptions);
  }
  EXPECT_EQ(shown, navigations()) << "the peer's path and the section's list, nothing of the heap";
  bait.expectIntact(/*shellSection=*/false);
}

// Windows of another thread of this process: a send from that thread and
// one from another process naming them look the same to the window.
// With `stalled`, the thread does not pump (as a thread busy with other
// work) until released, or for at most 20 s.
class OtherThreadWindows {
 public:
  explicit OtherThreadWindows(size_t count, bool stalled = false) {
    thread_ = std::thread([this, count, stalled] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = proc;
      windowClass.hInstance = ::GetModuleHandleA(nullptr);
      windowClass.lpszClassName = "TolvaneFolderOtherThread";
      ::RegisterClassA(&windowClass);
      std::vector<HWND> made;
      for (size_t i = 0; i < count; ++i) {
        made.push_back(::CreateWindowA("TolvaneFolderOtherThread", "", WS_OVERLAPPED, 0, 0, 10, 10,
                                       nullptr, nullptr, windowClass.hInstance, nullptr));
      }
      windows_ = made;
      ::SetEvent(ready_.get());
      if (stalled) gaveUp_ = ::WaitForSingleObject(release_.get(), 20000) != WAIT_OBJECT_0;
      const HANDLE stop = stop_.get();
      while (::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
      }
      for (HWND window : made) ::DestroyWindow(window);
    });
    ::WaitForSingleObject(ready_.get(), 10000);
  }
  ~OtherThreadWindows() {
    ::SetEvent(stop_.get());
    thread_.join();
  }
  OtherThreadWindows(const OtherThreadWindows&) = delete;
  OtherThreadWindows& operator=(const OtherThreadWindows&) = delete;

  const std::vector<HWND>& windows() const { return windows_; }
  static LONG answers() { return answers_; }
  // A stalled thread pumps from now on.
  void release() { ::SetEvent(release_.get()); }
  // Whether a stalled thread stopped waiting of itself, its 20 s over.
  bool gaveUp() const { return gaveUp_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DDE_ACK) {
      // The atoms of an acknowledgement are the client's to delete.
      ::InterlockedIncrement(&answers_);
      ::GlobalDeleteAtom(LOWORD(lParam));
      ::GlobalDeleteAtom(HIWORD(lParam));
      return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  owners::UniqueKernelHandle ready_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)},
      stop_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)},
      release_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::vector<HWND> windows_;
  std::atomic<bool> gaveUp_{false};
  std::thread thread_;
  static inline LONG answers_ = 0;
};

TEST_F(FolderDdeTest, WindowsOfAnotherHostThreadAreNeverClients) {
  // A host thread with pumping windows (a worker's, the DDE management
  // library's, COM's): a peer passes them off as its own, in three
  // spellings each, with sent and posted initiates, then posts every form
  // of command naming them. Nothing is answered, shown, run or freed, and
  // the shell's own requests are served afterwards.
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  const OtherThreadWindows others(20);
  ASSERT_EQ(20u, others.windows().size());
  const std::string spelled = tolvane::testing::spellingArguments(others.windows());
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  const LONG before = OtherThreadWindows::answers();
  ASSERT_EQ(0u, postInitiates(browser.window(), spelled));
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  EXPECT_EQ(before, OtherThreadWindows::answers()) << "an initiate naming them was answered";

  vessory::DialogCloser boxes;
  std::vector<std::string> texts = bait.commands(/*shellSection=*/true);
  for (const char* text :
       {"[ViewFolder(\"C:\\peer\", 0, 1)]", "[ExploreFolder(\"C:\\peer\", 0, 1)]",
        "[FindFolder(\"C:\\peer\", 0)]"}) {
    texts.push_back(text);
  }
  const std::vector<HWND> someOfThem = {others.windows()[0], others.windows()[19]};
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), someOfThem, texts)));
  EXPECT_TRUE(queueDrains());
  EXPECT_TRUE(navigations().empty()) << "a command naming them was carried out";
  EXPECT_TRUE(boxes.closed().empty()) << "a shell verb ran";
  bait.expectIntact(/*shellSection=*/true);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"))
        << "the shell's client was not served";
  }
  EXPECT_EQ(3u, navigations().size());
}

// The windows of this process's threads other than `except`, children
// included: where a held DDE call keeps its DDEML windows.
struct OtherThreadsWindows {
  DWORD except;
  std::vector<HWND> windows;
};
BOOL CALLBACK takeChild(HWND child, LPARAM found) {
  reinterpret_cast<OtherThreadsWindows*>(found)->windows.push_back(child);
  return TRUE;
}
BOOL CALLBACK takeTopLevel(HWND w, LPARAM found) {
  auto* f = reinterpret_cast<OtherThreadsWindows*>(found);
  DWORD process = 0;
  const DWORD thread = ::GetWindowThreadProcessId(w, &process);
  if (process != ::GetCurrentProcessId() || thread == f->except) return TRUE;
  f->windows.push_back(w);
  ::EnumChildWindows(w, takeChild, found);
  return TRUE;
}
std::vector<HWND> windowsOfOtherThreads(DWORD except) {
  OtherThreadsWindows found{except, {}};
  ::EnumWindows(takeTopLevel, reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

TEST_F(FolderDdeTest, AHeldHollinCallsWindowsAreNeverClients) {
  // hollin in the same host: while its call waits on a server that holds
  // the request, its DDE thread owns the DDE management library's windows.
  // A peer passes them off as its own client, with sent and posted
  // initiates, then posts every command naming them: nothing is shown or
  // run, and the shell's own request is served afterwards.
  const hollin_test::DdeServerProcess server(hollin_test::uniqueName("TolvaneHeldHollin"),
                                             "Commands", "--delay 3000");
  ASSERT_TRUE(server.running()) << server.failure();
  vessory::Library hollin("hollin.dll");
  ASSERT_TRUE(hollin.loaded());
  // This thread pumps while it waits: the call's connect broadcasts its
  // initiate to every top-level window, the browser window among them.
  auto pumpUntil = [](const std::function<bool()>& done, DWORD ms) {
    const DWORD until = ::GetTickCount() + ms;
    while (!done() && static_cast<LONG>(until - ::GetTickCount()) > 0) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG m;
      while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
    }
    return done();
  };
  vessory::CallOutcome outcome;
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    using vessory::Argument;
    outcome = hollin.call("DDEExecute", {Argument::Text(server.service()),
                                         Argument::Text(server.topic()), Argument::Text("Held")});
    ended = true;
  });
  // Whatever happens below, the call is waited for (it ends when the server
  // answers, 3 s after the request).
  struct Join {
    std::thread& t;
    std::function<bool(const std::function<bool()>&, DWORD)> pump;
    std::atomic<bool>& ended;
    ~Join() {
      pump([&] { return ended.load(); }, 30000);
      if (t.joinable()) t.join();
    }
  } join{caller, pumpUntil, ended};
  ASSERT_TRUE(pumpUntil([&] { return hollin_test::hasRecord(server.records(), "request"); }, 30000))
      << "the call's request did not reach the server";
  std::vector<HWND> held = windowsOfOtherThreads(::GetCurrentThreadId());
  ASSERT_FALSE(held.empty()) << "no window of hollin's held call";
  const std::string spelled = tolvane::testing::spellingArguments(held);
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  EXPECT_EQ(0u, postInitiates(browser.window(), spelled));
  EXPECT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  vessory::DialogCloser boxes;
  const std::vector<std::string> texts = {"[ViewFolder(\"C:\\peer\", 0, 1)]",
                                          "[ExploreFolder(\"C:\\peer\", 0, 1)]",
                                          "[FindFolder(\"C:\\peer\", 0)]"};
  EXPECT_EQ(0u, runPeer(postArguments(browser.window(), held, texts)));
  EXPECT_TRUE(queueDrains());
  EXPECT_TRUE(navigations().empty()) << "a command naming hollin's windows was carried out";
  EXPECT_TRUE(boxes.closed().empty()) << "a shell verb ran";
  ASSERT_TRUE(pumpUntil([&] { return ended.load(); }, 30000)) << "the held call did not end";
  vessory::Host& host = vessory::Host::instance();
  EXPECT_TRUE(outcome.ok() && host.bytesOf(outcome.resultValue) == "L") << outcome.errorText;
  if (outcome.ok() && host.isHandle(outcome.resultValue)) host.disposeHandle(outcome.resultValue);
  ASSERT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"))
      << "the shell's client was not served";
  EXPECT_EQ(1u, navigations().size());
}

TEST_F(FolderDdeTest, AClientOnAnotherHostThreadGetsNoConversation) {
  // A client of this process whose window is another thread's: its own
  // sent initiate looks like a peer's naming that window, and gets no
  // answer either. The window never waits on such a thread, even when it
  // does not pump.
  OtherThreadWindows stalled(1, /*stalled=*/true);
  ASSERT_EQ(1u, stalled.windows().size());
  const LONG before = OtherThreadWindows::answers();
  const std::string spelled = tolvane::testing::spellingArguments(stalled.windows()[0]);
  const DWORD start = ::GetTickCount();
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + " " + kApplication + " " + kTopic +
                        spelled + spelled));
  EXPECT_FALSE(stalled.gaveUp()) << "the window waited on the busy thread";
  stalled.release();
  // A client of another thread that sends its own initiate, as a script's
  // DDE client on a second host thread does, and waits 1.5 s over any
  // acknowledgement it gets.
  std::atomic<bool> sent{false};
  std::atomic<int> answered{0};
  std::thread own([&] {
    const HWND window = makeClientWindow();
    const NameReferences names;
    const size_t first = clientMessages.size();
    nextAckDelayMs = 1500;
    ::SendMessageA(browser.window(), WM_DDE_INITIATE, reinterpret_cast<WPARAM>(window),
                   MAKELPARAM(names.application.get(), names.topic.get()));
    answered = static_cast<int>(clientMessages.size() - first);
    nextAckDelayMs = 0;
    ::DestroyWindow(window);
    sent = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return sent.load(); }));
  own.join();
  EXPECT_EQ(0, answered.load()) << "a client of another thread was answered";
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(stalled.windows()[0], WM_NULL, 0, 0, SMTO_NORMAL, 25000, &result);
  EXPECT_EQ(before, OtherThreadWindows::answers());
  std::printf("the peer's six initiates took %lu ms\n", ::GetTickCount() - start);
  EXPECT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"));
}

TEST_F(FolderDdeTest, TerminatesOfAPeerEndOnlyALiveConversationAndNeverLoop) {
  // Terminates naming the window itself, the status bar, our client
  // without a conversation and a number that names no window: dropped, so
  // none goes round.
  std::string spelled = tolvane::testing::spellingArguments(browser.window()) +
                        tolvane::testing::spellingArguments(browser.statusBar()) +
                        tolvane::testing::spellingArguments(client) + " 1234567";
  ASSERT_EQ(0u, runPeer("terminate " + number(browser.window()) + spelled));
  EXPECT_TRUE(queueDrains()) << "a terminate keeps posting itself";
  EXPECT_TRUE(clientMessages.empty()) << "a terminate outside a conversation was answered";

  // Naming a live conversation's client, it ends that conversation, as the
  // client's own would: the client is told, and its next execute is refused.
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  EXPECT_EQ(0x8000, execute(open).status);
  clientMessages.clear();
  ASSERT_EQ(0u, runPeer("terminate " + number(browser.window()) + " " +
                        number(tolvane::testing::spellingsOf(client)[0].window)));
  ASSERT_TRUE(pumpUntil([] { return !clientMessages.empty(); }));
  EXPECT_EQ(static_cast<UINT>(WM_DDE_TERMINATE), clientMessages[0].message);
  EXPECT_EQ(browser.window(), reinterpret_cast<HWND>(clientMessages[0].wParam));
  clientMessages.clear();
  EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received);
  EXPECT_EQ(1u, navigations().size());
}

struct BrowserWindowSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK matchBrowserWindow(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BrowserWindowSearch*>(lParam);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  if (owner != search->processId || std::strcmp(name, "VessoryBrowserWindow") != 0) return TRUE;
  search->found = window;
  return FALSE;
}

// The top-level browser window of that process, once it has one.
HWND browserWindowOf(DWORD processId) {
  BrowserWindowSearch search{processId, nullptr};
  pumpUntil(
      [&] {
        ::EnumWindows(matchBrowserWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      30000);
  return search.found;
}

TEST_F(FolderDdeTest, TheBrowserProgramClosesOnTimeAfterATerminateNamingItsWindow) {
  DWORD processId = 0;
  const owners::UniqueKernelHandle process =
      startProgram("vessorybrowser.exe", "--close-after 2 about:blank", &processId);
  ASSERT_TRUE(process);
  const HWND window = browserWindowOf(processId);
  // Its close timer started before the window could be found.
  const ULONGLONG shown = ::GetTickCount64();
  ASSERT_NE(nullptr, window) << "vessorybrowser.exe showed no window";
  ASSERT_EQ(0u,
            runPeer("terminate " + number(window) + tolvane::testing::spellingArguments(window)));
  // A window that posted to itself without end after the terminate would
  // never see its timer: it closes within its 2 s and the suite's margin.
  constexpr ULONGLONG kLimitMs = 2000 + 1000;
  const ULONGLONG now = ::GetTickCount64();
  const DWORD left = now < shown + kLimitMs ? DWORD(shown + kLimitMs - now) : 0;
  const bool ended = ::WaitForSingleObject(process.get(), left) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(process.get(), 99);
  EXPECT_TRUE(ended) << "vessorybrowser.exe had not closed " << (::GetTickCount64() - shown)
                     << " ms after its window appeared";
  DWORD code = 99;
  ::GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(0u, code);
}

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

// Calls visit with each busy block of the process heap, the heap locked.
template <class Visit>
void forEachBusyBlock(Visit visit) {
  const HANDLE heap = ::GetProcessHeap();
  if (!::HeapLock(heap)) return;
  PROCESS_HEAP_ENTRY entry{};
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) visit(entry);
  }
  ::HeapUnlock(heap);
}

// Busy blocks of the process heap of `size` to `size` + 64 bytes: the
// copies of a peer's command blocks of that size, with the heap's header.
size_t heapBlocksOfSize(SIZE_T size) {
  size_t count = 0;
  forEachBusyBlock([&](const PROCESS_HEAP_ENTRY& entry) {
    if (entry.cbData >= size && entry.cbData <= size + 64) ++count;
  });
  return count;
}

// The bytes of the busy blocks of the process heap.
long long heapBusyBytes() {
  long long bytes = 0;
  forEachBusyBlock([&](const PROCESS_HEAP_ENTRY& entry) { bytes += entry.cbData; });
  return bytes;
}

TEST_F(FolderDdeTest, SentExecutesOfAPeerAreRefused) {
  // A send passes its lParam over as it is, unlike a post: the peer's
  // numbers name a block of ours holding an open command, and a fixed
  // block with the same text. Neither is read, acknowledged or freed.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  const std::string text = "[ViewFolder(\"C:\\host\", 0, 1)]";
  const HGLOBAL moveable = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
  const HGLOBAL fixed = ::GlobalAlloc(GMEM_FIXED, text.size() + 1);
  ASSERT_TRUE(moveable && fixed);
  std::memcpy(::GlobalLock(moveable), text.c_str(), text.size() + 1);
  ::GlobalUnlock(moveable);
  std::memcpy(fixed, text.c_str(), text.size() + 1);
  ASSERT_EQ(0u, runPeer("send " + number(browser.window()) + " " + number(client) + " " +
                        number(moveable) + " " + number(fixed)));
  pumpUntil([] { return false; }, 200);
  EXPECT_TRUE(navigations().empty()) << "a sent command was carried out";
  EXPECT_TRUE(takeAcks().empty()) << "a sent command was acknowledged";
  for (HGLOBAL block : {moveable, fixed}) {
    ASSERT_EQ(text.size() + 1, ::GlobalSize(block)) << "our block was freed";
    EXPECT_EQ(text, static_cast<const char*>(::GlobalLock(block)));
    ::GlobalUnlock(block);
    EXPECT_EQ(nullptr, ::GlobalFree(block));
  }
}

TEST_F(FolderDdeTest, ExecutesOfAPeerLeaveNoCopyOfTheirBlocksBehind) {
  useAnsiClient();  // the peer's blocks are ANSI
  // The window gets each posted command block as a copy of its own, which
  // the platform never frees. An execute that is not carried out is not
  // acknowledged, whatever window it names, and its copy is freed; so is
  // that of one carried out, once it is acknowledged.
  const HWND idle = makeClientWindow();
  const HWND gone = makeClientWindow();
  ASSERT_TRUE(idle && gone);
  spelling = gone;
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  spelling = nullptr;
  ::DestroyWindow(gone);
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  struct Case {
    const char* what;
    std::string client;
  };
  const Case cases[] = {
      {"the peer's own window", "own"},
      {"a window the peer destroyed", "dead"},
      {"a number that names no window", "1234567"},
      {"our status bar", number(browser.statusBar())},
      {"the browser window itself", number(browser.window())},
      {"our window without a conversation", number(idle)},
      {"our client destroyed in its conversation", number(gone)},
      {"a live conversation's client", number(client)},
  };
  constexpr int kExecutes = 25;
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  std::vector<HGLOBAL> ours;
  for (int i = 0; i < kExecutes; ++i) {
    ours.push_back(commandBlock(open, client, browser.window()));
    ASSERT_NE(nullptr, ours.back());
  }
  const auto sizeOf = [](size_t i) { return static_cast<SIZE_T>(20000 + 1000 * i); };
  const std::string text = quoted("[ViewFolder(\"C:\\flood\\%u\", 0, 1) ");
  std::string arguments = "flood " + number(browser.window());
  std::vector<size_t> before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    arguments += " " + std::to_string(kExecutes) + " " + std::to_string(sizeOf(i)) + " " +
                 cases[i].client + " " + text;
    before.push_back(heapBlocksOfSize(sizeOf(i)));
  }
  const long long busyBefore = heapBusyBytes();
  ASSERT_EQ(0u, runPeer(arguments));
  EXPECT_TRUE(queueDrains());
  pumpUntil([] { return clientMessages.size() >= kExecutes; });
  const long long grown = heapBusyBytes() - busyBefore;
  std::printf("the heap grew by %lld bytes over %zu executes of 20 to 27 KB\n", grown,
              kExecutes * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(before[i], heapBlocksOfSize(sizeOf(i))) << "copies of the peer's blocks stayed";
  }
  const std::vector<RecordedAck> acks = takeAcks();
  EXPECT_EQ(static_cast<size_t>(kExecutes), acks.size()) << "acknowledged: the live client's only";
  // Each block names its handle in its path: the client got back the block
  // of the command it was answered for, not one of an execute dropped before.
  const std::vector<std::string> shown = navigations();
  ASSERT_EQ(acks.size(), shown.size());
  for (size_t i = 0; i < acks.size(); ++i) {
    EXPECT_EQ(client, acks[i].window);
    EXPECT_EQ(0x8000, acks[i].status);
    EXPECT_EQ("Navigate(C:\\flood\\" + std::to_string(acks[i].handle) + kNullOptions, shown[i])
        << "the acknowledgement carried another block";
  }
  ::DestroyWindow(idle);
  // The platform pairs each copy with the block it was made of until an
  // acknowledgement carries it: a pair left behind by a freed copy would
  // hand a client whose copy reuses that handle the peer's block. The
  // client's blocks were made before the peer's, so their copies take the
  // handles freed since.
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0x8000, execute(open, ours[i]).status);
  }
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

TEST_F(FolderDdeTest, DdeMessagesTheWindowDoesNotServeLeaveNoCopyBehind) {
  // The window is no client and serves no data: what a peer posts it of
  // these, with a block each, is dropped and the platform's copy freed; so
  // are messages with data posted to the window's thread, which no window
  // would free.
  constexpr UINT kToThread = 0x10000;  // posted to the window's thread, as a thread message
  struct Case {
    const char* what;
    UINT message;
  };
  const Case cases[] = {
      {"acknowledgements", WM_DDE_ACK},
      {"data", WM_DDE_DATA},
      {"pokes", WM_DDE_POKE},
      {"advise requests", WM_DDE_ADVISE},
      {"executes to the window's thread", WM_DDE_EXECUTE | kToThread},
      {"data to the window's thread", WM_DDE_DATA | kToThread},
      {"acknowledgements to the window's thread", WM_DDE_ACK | kToThread},
  };
  constexpr int kMessages = 25;
  const auto sizeOf = [](size_t i) { return static_cast<SIZE_T>(30000 + 1000 * i); };
  std::string arguments = "data " + number(browser.window());
  std::vector<size_t> before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    arguments += " " + std::to_string(cases[i].message) + " " + std::to_string(kMessages) + " " +
                 std::to_string(sizeOf(i));
    before.push_back(heapBlocksOfSize(sizeOf(i)));
  }
  const long long busyBefore = heapBusyBytes();
  ASSERT_EQ(0u, runPeer(arguments));
  EXPECT_TRUE(queueDrains());
  std::printf("the heap grew by %lld bytes over %zu messages of 30 to 36 KB\n",
              heapBusyBytes() - busyBefore, kMessages * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(before[i], heapBlocksOfSize(sizeOf(i))) << "copies of the peer's blocks stayed";
  }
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

// A browser window whose messages go to this program's own copy of the
// library's code (the test build's, with its switches) instead of the DLL's.
class TestBuildWindow {
 public:
  TestBuildWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TolvaneTestBuildWindow";
    ::RegisterClassA(&windowClass);  // fails harmlessly once registered
    window_ = ::CreateWindowA("TolvaneTestBuildWindow", "", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_) host_.setup(0, window_, nullptr);
  }
  ~TestBuildWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  TestBuildWindow(const TestBuildWindow&) = delete;
  TestBuildWindow& operator=(const TestBuildWindow&) = delete;

  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = tolvane::handleWindowMessage(window, message, wParam, lParam);
    return result == -1 ? ::DefWindowProcA(window, message, wParam, lParam) : result;
  }

  HWND window_ = nullptr;
  BrowserHost host_;  // never freed by the library's code; lives as long as this
};

// A plain DDE server window as the documentation has one: it answers each
// execute with a positive acknowledgement that hands the command block
// back, and frees nothing of it.
LRESULT CALLBACK plainServerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DDE_EXECUTE) return ::DefWindowProcA(window, message, wParam, lParam);
  UINT_PTR unused = 0;
  UINT_PTR command = 0;
  if (!::UnpackDDElParam(WM_DDE_EXECUTE, lParam, &unused, &command)) return 0;
  const LPARAM ack = ::ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, 0x8000, command);
  if (!::PostMessageA(reinterpret_cast<HWND>(wParam), WM_DDE_ACK, reinterpret_cast<WPARAM>(window),
                      ack)) {
    ::FreeDDElParam(WM_DDE_ACK, ack);
  }
  return 0;
}

TEST_F(FolderDdeTest, UnderWindowsRulesExecutesLeaveOnlyWhatAPlainServerLeaves) {
  // The window as it runs on Windows, where the server frees no command
  // block: under Wine it leaves Wine's own copy of each, which a plain
  // server beside it, flooded the same way, leaves too, and nothing more.
  useAnsiClient();  // the peer's blocks are ANSI
  tolvane::test_switches::windowsExecuteRules = true;
  struct Restore {
    ~Restore() { tolvane::test_switches::windowsExecuteRules = false; }
  } restore;
  const TestBuildWindow ours;
  ASSERT_NE(nullptr, ours.window());
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = plainServerProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvanePlainDdeServer";
  ::RegisterClassA(&windowClass);  // fails harmlessly once registered
  const HWND plain = ::CreateWindowA("TolvanePlainDdeServer", "", WS_OVERLAPPED, 0, 0, 10, 10,
                                     nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, plain);
  {
    const NameReferences names;
    initiating = true;
    ::SendMessageA(ours.window(), WM_DDE_INITIATE, reinterpret_cast<WPARAM>(client),
                   MAKELPARAM(names.application.get(), names.topic.get()));
    initiating = false;
  }
  ASSERT_EQ(1u, clientMessages.size()) << "the test build's window did not answer";
  ::GlobalDeleteAtom(LOWORD(clientMessages[0].lParam));
  ::GlobalDeleteAtom(HIWORD(clientMessages[0].lParam));
  clientMessages.clear();

  constexpr int kExecutes = 40;
  constexpr SIZE_T kOursSize = 41000;
  constexpr SIZE_T kPlainSize = 43000;
  const size_t oursBefore = heapBlocksOfSize(kOursSize);
  const size_t plainBefore = heapBlocksOfSize(kPlainSize);
  const std::string text = quoted("[ViewFolder(\"C:\\flood\\%u\", 0, 1) ");
  const std::string count = " " + std::to_string(kExecutes) + " ";
  ASSERT_EQ(0u, runPeer("flood " + number(ours.window()) + count + std::to_string(kOursSize) + " " +
                        number(client) + " " + text));
  ASSERT_EQ(0u, runPeer("flood " + number(plain) + count + std::to_string(kPlainSize) + " " +
                        number(client) + " " + text));
  EXPECT_TRUE(queueDrains());
  pumpUntil([&] { return clientMessages.size() >= 2 * kExecutes; });
  const std::vector<RecordedAck> acks = takeAcks();
  EXPECT_EQ(static_cast<size_t>(2 * kExecutes), acks.size());
  for (const RecordedAck& ack : acks) EXPECT_EQ(0x8000, ack.status);
  const size_t oursLeft = heapBlocksOfSize(kOursSize) - oursBefore;
  const size_t plainLeft = heapBlocksOfSize(kPlainSize) - plainBefore;
  std::printf(
      "command blocks left: the window's %zu, a plain server's %zu (the platform's own copies)\n",
      oursLeft, plainLeft);
  EXPECT_LE(oursLeft, plainLeft) << "the window left more than the platform's own copies";
  ::DestroyWindow(plain);
}

}  // namespace

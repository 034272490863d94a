// callscript on the real Script Control and script engines of the prefix.
// Under Wine the control supplies no error information, so every error
// text here is the error-code message; the description branch is covered
// with the doubles (script_double_test.cpp).
#include "script_run.h"

#include <windows.h>
// The other Windows headers need windows.h first.
#include <tlhelp32.h>

#include <optional>

#include "owners/kernel.h"
#include "script_fixture.h"
#include "vessory/automation.h"
#include "vessory/platform.h"

using quillet_test::ScriptTest;

namespace {

const char kArgumentsJs[] =
    "function f(a, b, c) { return typeof a + ':' + a + '|' + b + '|' + c + '|' + arguments.length; "
    "}";
const char kArgumentsVbs[] =
    "Function f(a, b, c)\r\n  f = TypeName(a) & \":\" & a & \"|\" & b & \"|\" & c\r\nEnd "
    "Function\r\n";

TEST_F(ScriptTest, ArgumentsArriveAsStringsInListOrder) {
  EXPECT_EQ("string:x|y|z|3", run(kArgumentsJs, "JScript", "f", {"x", "y", "z"}));
  EXPECT_EQ("String:x|y|z", run(kArgumentsVbs, "VBScript", "f", {"x", "y", "z"}));
  EXPECT_EQ("0", run("function f() { return arguments.length; }", "JScript", "f", {}));
  EXPECT_EQ("string:|b|undefined|2", run(kArgumentsJs, "JScript", "f", {"", "b"}));
}

TEST_F(ScriptTest, NonTextItemsArriveAsTheHostsCoercedText) {
  const HostValue list =
      host().list({host().longValue(-42), host().text("t"), host().longValue(7)});
  EXPECT_EQ("string:-42|t|7|3", runWithList(kArgumentsJs, "JScript", "f", list.contents));
  host().dispose(list);
}

TEST_F(ScriptTest, TextParametersAreCutAtTheirFirstNul) {
  const std::string code = std::string("function f(a) { return 'ok:' + a; }\0garbage(", 45);
  const HostValue list = vessory::textList({std::string("kept\0dropped", 12)});
  EXPECT_EQ("ok:kept", runWithList(code, std::string("JScript\0VBScript", 16),
                                   std::string("f\0g", 3), list.contents));
  host().dispose(list);
}

TEST_F(ScriptTest, ReturnValuesComeBackAsText) {
  VESSORY_WINE_SPECIFIC();  // the error texts of a control without error information
  struct Case {
    const char* what;
    const char* language;
    const char* code;
    const char* want;
  };
  const Case cases[] = {
      {"a string unchanged", "JScript", "function f() { return 'It\\'s \\t here'; }",
       "It's \t here"},
      {"an integer", "JScript", "function f() { return 6 * 7; }", "42"},
      {"a fraction", "JScript", "function f() { return 3.5; }", "3.5"},
      {"a large number", "JScript", "function f() { return 1e21; }", "1E+21"},
      {"true is the automation -1", "JScript", "function f() { return true; }", "-1"},
      {"no return value is empty", "JScript", "function f() { }", ""},
      {"an object's string form", "JScript", "function f() { return {}; }", "[object Object]"},
      {"an array's string form", "JScript", "function f() { return [1, 2]; }", "1,2"},
      {"VBScript string", "VBScript", "Function f()\r\n f = \"v\" & 1\r\nEnd Function", "v1"},
      {"VBScript boolean", "VBScript", "Function f()\r\n f = False\r\nEnd Function", "0"},
      {"VBScript Empty", "VBScript", "Function f()\r\nEnd Function", ""},
      // No string form: the failed change of type is a script error.
      {"null", "JScript", "function f() { return null; }", "Unknown error 0x80020005 COM ERROR!"},
      {"VBScript Nothing", "VBScript", "Function f()\r\n Set f = Nothing\r\nEnd Function",
       "Unknown error 0x80020008 COM ERROR!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, run(c.code, c.language, "f"));
  }
}

TEST_F(ScriptTest, FailuresBecomeTheWholeErrorText) {
  VESSORY_WINE_SPECIFIC();  // the error texts of a control without error information
  struct Case {
    const char* what;
    const char* language;
    const char* code;
    const char* procedure;
    const char* want;
  };
  const Case cases[] = {
      {"syntax error found by AddCode", "JScript", "function f( {", "f",
       "Unknown error 0x800A03EE COM ERROR!"},
      {"no procedure of that name", "JScript", "function f() { return 1; }", "g",
       "Unknown error 0x80020006 COM ERROR!"},
      // The system message keeps its line break.
      {"runtime error", "JScript", "function f() { throw new Error('x'); }", "f",
       "Call failed.\r\n COM ERROR!"},
      {"VBScript raised error", "VBScript", "Function f()\r\n Err.Raise 1234\r\nEnd Function", "f",
       "Unknown error 0x800A04D2 COM ERROR!"},
      {"an IDispatch range code without a message", "VBScript",
       "Function f()\r\n Err.Raise vbObjectError + 513\r\nEnd Function", "f",
       "IDispatch error #1 COM ERROR!"},
      // Refused at Language: the steps stop there, no code is added.
      {"unknown language", "NoSuchScript", "this is not code", "f",
       "Unknown error 0x800A017C COM ERROR!"},
      {"empty language", "", "function f() { return 1; }", "f",
       "Unknown error 0x800A017C COM ERROR!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, run(c.code, c.language, c.procedure));
  }
}

TEST_F(ScriptTest, EveryCallStartsWithAFreshEngine) {
  const char code[] =
      "function f() { if (typeof counter == 'undefined') counter = 0; counter++; return counter; }";
  EXPECT_EQ("1", run(code, "JScript", "f"));
  EXPECT_EQ("1", run(code, "JScript", "f"));
}

TEST_F(ScriptTest, AnsiTextRoundTripsAndUnmappableCharactersBecomeQuestionMarks) {
  // cp1252: e acute (0xE9) is U+00E9, the euro sign (0x80) is U+20AC.
  EXPECT_EQ("caf\xE9 \x80|6|233|8364",
            run("function f(a) { return a + '|' + a.length + '|' + a.charCodeAt(3) + '|' + "
                "a.charCodeAt(5); }",
                "JScript", "f", {"caf\xE9 \x80"}));
  EXPECT_EQ("\xFC?",
            run("function f() { return String.fromCharCode(0xFC, 0x416); }", "JScript", "f"));
  EXPECT_EQ("\xE9", run("Function f()\r\n f = Chr(233)\r\nEnd Function", "VBScript", "f"));
}

// --- the host object "Vessory"

const char kTouchHostJs[] =
    "function f(v) { Vessory.SetCell('user.quillet.seen', v);"
    " return typeof Vessory + ':' + Vessory.GetCell('user.quillet.seen') + ':' + Vessory.Echo(7); "
    "}";

TEST_F(ScriptTest, ScriptReachesTheServingHostAsVessory) {
  EXPECT_EQ("object:yes:7", run(kTouchHostJs, "JScript", "f", {"yes"}));
  const auto cell = host().cell("user.quillet.seen");
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ("yes", host().bytesOf(cell->contents));
  EXPECT_EQ("object:v", run("Function f()\r\n If IsObject(Vessory) Then f = \"object:\" & "
                            "Vessory.Echo(\"v\")\r\nEnd Function",
                            "VBScript", "f"));
}

class LocalServerTest : public ScriptTest {
 protected:
  bool servesHost() const override { return false; }
};

// Whether a process of that executable name runs now, read from a process
// snapshot; nullopt when there is no snapshot to read.
std::optional<bool> processRunning(const char* exeName) {
  const owners::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
       more = ::Process32Next(snapshot.get(), &entry))
    if (_stricmp(entry.szExeFile, exeName) == 0) return true;
  return false;
}

// Whether the local server still runs after a bounded wait for it to end.
// The snapshot is proven to list processes by finding this test's own.
::testing::AssertionResult localServerEnds(int waitMilliseconds) {
  const std::optional<bool> self = processRunning("quillet_script_tests.exe");
  if (!self) return ::testing::AssertionFailure() << "no process snapshot";
  if (!*self) return ::testing::AssertionFailure() << "the snapshot does not list this process";
  for (int waited = 0;; waited += 50) {
    const std::optional<bool> server = processRunning("vessory_automation_server.exe");
    if (!server) return ::testing::AssertionFailure() << "no process snapshot";
    if (!*server) return ::testing::AssertionSuccess();
    if (waited >= waitMilliseconds)
      return ::testing::AssertionFailure() << "the local server was left running";
    ::Sleep(50);
  }
}

TEST_F(LocalServerTest, WithoutAServingHostCOMStartsTheRegisteredServer) {
  // The registered local server is another process with a database of its
  // own: the script sees "Vessory", this host's database stays untouched,
  // and the server ends once the run has released its object.
  EXPECT_EQ("object:there:7", run(kTouchHostJs, "JScript", "f", {"there"}));
  EXPECT_FALSE(host().cell("user.quillet.seen").has_value());
  EXPECT_TRUE(localServerEnds(10000));
}

// A call block for callscript filled by the test (the texts must outlive it).
ProcCallBlock scriptBlock(std::string_view code, std::string_view language,
                          std::string_view procedure, ValueHandle list) {
  ProcCallBlock block{};
  const std::string_view texts[] = {code, language, procedure};
  for (int i = 0; i < 3; ++i) {
    block.paramData[i] = reinterpret_cast<std::uintptr_t>(texts[i].data());
    block.paramLength[i] = static_cast<std::uint32_t>(texts[i].size());
  }
  block.paramData[3] = list;
  return block;
}

// A ProgID that is not registered, through the run's seam for the name: the
// script runs without "Vessory" and nothing is reported.
TEST_F(ScriptTest, AnUnregisteredServerLeavesVessoryAbsent) {
  const HostValue list = vessory::textList({});
  const std::string code = "function f() { return typeof Vessory; }";
  ProcCallBlock block = scriptBlock(code, "JScript", "f", list.contents);
  const std::size_t before = host().liveHandles();
  EXPECT_EQ(1u, quillet::callscript(&block, services(), L"Tarnwell.Vessory.NotRegistered"));
  EXPECT_EQ("undefined", host().bytesOf(block.resultValue));
  EXPECT_EQ(block.resultLength, host().bytesOf(block.resultValue).size());
  host().disposeHandle(block.resultValue);
  host().dispose(list);
  EXPECT_EQ(before - 1, host().liveHandles()) << "the run left a handle behind";
  EXPECT_TRUE(host().takeProblems().empty());
}

// --- what happens before the run

TEST_F(ScriptTest, WithoutAResultHandleNothingRunsAndTheCallFails) {
  host().faults().failNewHandleAt = 1;
  const HostValue list = vessory::textList({});
  const vessory::CallOutcome outcome = quillet_test::quillet().call(
      "callscript", {vessory::Argument::Text("function f() { Vessory.SetCell('a.b', 'ran'); }"),
                     vessory::Argument::Text("JScript"), vessory::Argument::Text("f"),
                     vessory::Argument::List(list.contents)});
  host().dispose(list);
  EXPECT_CLEAN(outcome);
  EXPECT_EQ(0u, outcome.returned);
  EXPECT_EQ("Error allocating return buffer", outcome.errorText);
  EXPECT_FALSE(host().cell("a.b").has_value()) << "the script ran";
}

// The host's table with a getListItem that cannot give item 2. Outside a
// Library::call no call frame frees the item copies the host hands out, so
// they are recorded here and freed by the test as the frame would.
const HostServices* gRealServices = nullptr;
std::vector<ValueHandle> gItemCopies;
HostBool HOSTAPI getListItemFailingAtTwo(RootRef root, const HostValue* list, std::uint32_t index,
                                         void* reserved, HostValue* item) {
  if (index == 2) return 0;
  const HostBool ok = gRealServices->getListItem(root, list, index, reserved, item);
  if (ok) gItemCopies.push_back(item->contents);
  return ok;
}
// A host whose slot fills every item and then answers 0.
HostBool HOSTAPI getListItemAnsweringZero(RootRef root, const HostValue* list, std::uint32_t index,
                                          void* reserved, HostValue* item) {
  if (gRealServices->getListItem(root, list, index, reserved, item))
    gItemCopies.push_back(item->contents);
  return 0;
}

TEST_F(ScriptTest, ItemsAreDecidedByWhatTheHostFilledInNotByItsAnswer) {
  gRealServices = services();
  const HostValue list = vessory::textList({"a", "b", "c"});
  const auto procedure_ =
      owners::exportOf<ProcedureCdecl>(quillet_test::quillet().module(), "callscript");
  ASSERT_NE(nullptr, procedure_);
  struct Case {
    const char* what;
    decltype(HostServices::getListItem) slot;
    const char* want;  // the result text, or "false: " and the errorText
    std::size_t copies;
  };
  for (const Case& c :
       {Case{"item 2 not given: nothing runs", getListItemFailingAtTwo,
             "false: Error reading the argument list", 1},
        Case{"every item given, answer 0", getListItemAnsweringZero, "string:a|b|c|3", 3}}) {
    SCOPED_TRACE(c.what);
    gItemCopies.clear();
    HostServices failing = *services();
    failing.getListItem = c.slot;
    ProcCallBlock block = scriptBlock(kArgumentsJs, "JScript", "f", list.contents);
    const std::size_t before = host().liveHandles();
    const std::uint32_t returned = procedure_(&block, &failing);
    EXPECT_EQ(c.want, returned ? host().bytesOf(block.resultValue)
                               : std::string("false: ") + block.errorText);
    if (returned) host().disposeHandle(block.resultValue);
    EXPECT_EQ(c.copies, gItemCopies.size());
    for (ValueHandle copy : gItemCopies) host().disposeHandle(copy);
    EXPECT_EQ(before, host().liveHandles()) << "the run left a handle behind";
  }
  host().dispose(list);
}

TEST_F(ScriptTest, AResultTheHostCannotTakeWholeIsAFailure) {
  const HostValue list = vessory::textList({});
  struct Case {
    const char* what;
    const char* code;
  };
  for (const Case& c : {Case{"the value", "function f() { return 'lost'; }"},
                        Case{"the error text", "function f() { throw new Error('x'); }"}}) {
    SCOPED_TRACE(c.what);
    host().faults().failSetHandleSizeAt = 1;
    const vessory::CallOutcome o = quillet_test::quillet().call(
        "callscript", {vessory::Argument::Text(c.code), vessory::Argument::Text("JScript"),
                       vessory::Argument::Text("f"), vessory::Argument::List(list.contents)});
    EXPECT_CLEAN(o);
    EXPECT_FALSE(o.ok()) << "a cut text must not read as the script's value";
    EXPECT_EQ("Error allocating return buffer", o.errorText);
  }
  host().dispose(list);
}

}  // namespace

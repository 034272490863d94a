// callscript against recording doubles planted for the Script Control's
// class (and the host object's) in the test's apartment: the order and
// values of the control's operations, the release order, reference counts,
// the description branch of the script-error text that Wine's real control
// never produces, and a control that cannot be created or used.
#include "com_error.h"
#include "script_fixture.h"
#include "vessory/automation.h"

using quillet_test::CallLog;
using quillet_test::Failure;
using quillet_test::FakeFactory;
using quillet_test::FakeHostObject;
using quillet_test::FakeScriptControl;
using quillet_test::FakeScriptError;
using quillet_test::ScriptTest;

namespace {

// Codes such as 0x80040205 do not fit the signed HRESULT, so without the cast they would be
// narrowing errors inside the braced Failure values.
constexpr HRESULT hr(unsigned long code) { return static_cast<HRESULT>(code); }

// Plants one control and one host object for the whole test. The factories make nothing new but
// hand out further references to these members, so one count per double covers everything the run
// took and gave back.
class DoubleTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    plant(quillet::kScriptControlClsid, &controlFactory, CLSCTX_INPROC_SERVER);
    plant(vessory::kAutomationServerClsid, &hostFactory, CLSCTX_LOCAL_SERVER);
  }
  // The counts are read after the base teardown. The expected 1 is the test's own reference, with
  // which each double starts, so a higher value is a leak and a lower one a release too many.
  void TearDown() override {
    ScriptTest::TearDown();
    EXPECT_EQ(1, control.refs) << "control reference leaked or over-released";
    EXPECT_EQ(1, error.refs) << "error object reference leaked or over-released";
    EXPECT_EQ(1, vessory.refs) << "host object reference leaked or over-released";
    // An unscripted method answers E_NOTIMPL, which a caller might ignore. Searching the log makes
    // such a call fail the test regardless.
    for (const std::string& call : log)
      EXPECT_EQ(std::string::npos, call.find("UNEXPECTED")) << call;
  }

  // The code is only logged, never executed. The two arguments give Run a count that can be told
  // from an empty list.
  std::string runDouble() { return run("code()", "JScript", "main", {"one", "two"}); }

  // Declared before the doubles because they keep a reference to it, and members are destroyed in
  // reverse order.
  CallLog log;
  FakeScriptControl control{log};
  FakeScriptError error{log};
  FakeHostObject vessory{log};
  FakeFactory controlFactory{
      [this](REFIID iid, void** out) { return control.QueryInterface(iid, out); }};
  FakeFactory hostFactory{
      [this](REFIID iid, void** out) { return vessory.QueryInterface(iid, out); }};
};

// Keeps the operations only. AddRef is not logged, so dropping the Release entries is enough.
std::vector<std::string> withoutReferenceTraffic(const CallLog& log) {
  std::vector<std::string> calls;
  for (const std::string& c : log)
    if (c.find(".Release") == std::string::npos) calls.push_back(c);
  return calls;
}

TEST_F(DoubleTest, OperationsRunInOrderWithTheGivenValues) {
  // The text is the double's runValue, so this also shows that Run's string result comes back
  // unchanged.
  EXPECT_EQ("done", runDouble());
  // The Boolean arguments are logged as numbers, so this pins AllowUI to 1 and not to
  // VARIANT_TRUE, which is -1. The 2 after main is the number of elements in the parameter array.
  const std::vector<std::string> want = {"control.Language(JScript)",    "control.UseSafeSubset(0)",
                                         "control.AllowUI(1)",           "control.AddCode(code())",
                                         "control.AddObject(Vessory,0)", "control.Run(main,2)"};
  EXPECT_EQ(want, withoutReferenceTraffic(log));
  // Comparing pointers shows that AddObject got the very object the planted host factory handed
  // out.
  EXPECT_EQ(static_cast<IDispatch*>(&vessory), control.addedObject);
  EXPECT_EQ(1, hostFactory.created);
}

// Run is made to fail with a description so that the error object is fetched too; otherwise there
// would be no reference to it to release.
TEST_F(DoubleTest, ReleasesHostObjectThenErrorObjectThenControl) {
  control.errorObject = &error;
  control.failures["Run"] = Failure{E_FAIL, true, L"Broken"};
  runDouble();
  std::vector<std::string> last;
  for (const std::string& c : log)
    if (c.find(".Release") != std::string::npos) last.push_back(c);
  // Only the last three releases matter, since earlier ones may come from short-lived interface
  // queries. With fewer than three, end() - 3 would be out of range.
  ASSERT_GE(last.size(), 3u);
  const std::vector<std::string> tail(last.end() - 3, last.end());
  EXPECT_EQ((std::vector<std::string>{"vessory.Release", "error.Release", "control.Release"}),
            tail);
}

// Runs each way of failing against the same doubles and compares the whole text, including its
// spaces. Without an error object, "Gone" is followed by ". " and then " COM ERROR!", hence the
// two spaces in "Gone.  COM ERROR!".
TEST_F(DoubleTest, ScriptErrorTextsFollowTheDescriptionAndTheErrorObject) {
  struct Case {
    const char* what;
    Failure run;                                   // how Run fails
    bool errorObject;                              // Error gives one
    std::map<std::string, Failure> errorFailures;  // its failing properties
    Failure readError;                             // how reading Error fails
    bool supportsErrorInfo;
    const char* want;
  };
  // Where a property fails, the text built so far stays and the message of that failure is added:
  // with Source failing, the number 1006 is still there. Codes from 0x80040200 up are shown as
  // their distance from it, so 0x80040205 gives #5 and 0x8004FFFF gives 0xFDFF, or #65023.
  const Case cases[] = {
      {"description and error object",
       {E_FAIL, true, L"Expected ';'"},
       true,
       {},
       {},
       true,
       "Expected ';'. The error code is: 1006. The type of error is: Microsoft JScript compilation "
       "error. The line number of the error is: 3 COM ERROR!"},
      {"empty description counts as present",
       {E_FAIL, true, L""},
       true,
       {},
       {},
       true,
       ". The error code is: 1006. The type of error is: Microsoft JScript compilation error. The "
       "line number of the error is: 3 COM ERROR!"},
      {"description without error object",
       {E_FAIL, true, L"Gone"},
       false,
       {},
       {},
       true,
       "Gone.  COM ERROR!"},
      {"description with characters outside ANSI",
       {E_FAIL, true, L"\x416 \xE9"},
       false,
       {},
       {},
       true,
       "? \xE9.  COM ERROR!"},
      {"error information the control does not vouch for is ignored",
       {E_FAIL, true, L"Ignored"},
       true,
       {},
       {},
       false,
       "Call failed.\r\n COM ERROR!"},
      {"no description: the code's message only",
       {hr(0x80040205), false, L""},
       true,
       {},
       {},
       true,
       "IDispatch error #5 COM ERROR!"},
      {"reading Error fails: text B follows",
       {E_FAIL, true, L"First"},
       true,
       {},
       {hr(0x80040201), false, L""},
       true,
       "First. IDispatch error #1. COM ERROR!"},
      {"reading Number fails with its own description",
       {E_FAIL, true, L"First"},
       true,
       {{"Number", Failure{hr(0x80040202), true, L"Number broke"}}},
       {},
       true,
       "First. Number broke. COM ERROR!"},
      {"reading Source fails",
       {E_FAIL, true, L"First"},
       true,
       {{"Source", Failure{hr(0x80012345), false, L""}}},
       {},
       true,
       "First. The error code is: 1006. The type of error is: Unknown error 0x80012345. COM "
       "ERROR!"},
      {"reading Line fails",
       {E_FAIL, true, L"First"},
       true,
       {{"Line", Failure{hr(0x8004FFFF), false, L""}}},
       {},
       true,
       "First. The error code is: 1006. The type of error is: Microsoft JScript compilation error"
       "IDispatch error #65023. COM ERROR!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The doubles outlive the case, so all that a case depends on is set again here; a failure
    // left from the case before would change the text.
    log.clear();
    error.number = 1006;
    error.source = L"Microsoft JScript compilation error";
    error.line = 3;
    error.failures = c.errorFailures;
    control.errorObject = c.errorObject ? &error : nullptr;
    // When false, the control refuses ISupportErrorInfo although Run still leaves a description,
    // so the expected text falls back to the message of E_FAIL.
    control.supportsErrorInfo = c.supportsErrorInfo;
    // Assigning the whole map also drops an "Error" entry of the previous case. The next line adds
    // one only where the case gives a failing code.
    control.failures = {{"Run", c.run}};
    if (c.readError.code != S_OK) control.failures["Error"] = c.readError;
    EXPECT_EQ(c.want, run("code()", "JScript", "main"));
    // Checked in the loop as well as in teardown, so that a leak is reported under the case that
    // caused it.
    EXPECT_EQ(1, control.refs);
    EXPECT_EQ(1, error.refs);
  }
}

// Language is the first operation, so it must be the only one in the log. Error is not read
// either, and the text is the code's message alone.
TEST_F(DoubleTest, AFailingStepStopsTheLaterSteps) {
  control.failures["Language"] = Failure{hr(0x800A017C), false, L""};
  EXPECT_EQ("Unknown error 0x800A017C COM ERROR!", runDouble());
  EXPECT_EQ((std::vector<std::string>{"control.Language(JScript)"}), withoutReferenceTraffic(log));
  EXPECT_EQ(0, hostFactory.created) << "the host object was asked for";
}

// No error object is set, so the description is followed by nothing but the ending. Error as the
// last logged call shows both that it was read and that Run was not reached.
TEST_F(DoubleTest, AFailingAddObjectIsAScriptError) {
  control.failures["AddObject"] = Failure{E_FAIL, true, L"No objects"};
  EXPECT_EQ("No objects.  COM ERROR!", runDouble());
  const std::vector<std::string> calls = withoutReferenceTraffic(log);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("control.Error", calls.back());
}

// --- a control that cannot be had

class UncreatableControlTest : public ScriptTest {
 protected:
  // Only the host object is planted here; each test plants its own factory for the control's
  // class.
  void SetUp() override {
    ScriptTest::SetUp();
    plant(vessory::kAutomationServerClsid, &hostFactory, CLSCTX_LOCAL_SERVER);
  }
  // A control that fails at creation or first use must end the run before the host object is
  // created.
  void TearDown() override {
    ScriptTest::TearDown();
    EXPECT_EQ(0, hostFactory.created) << "the host object was asked for";
  }
  CallLog log;
  FakeHostObject vessory{log};
  FakeFactory hostFactory{
      [this](REFIID iid, void** out) { return vessory.QueryInterface(iid, out); }};
};

// A creation failure puts a period between message and ending, unlike a failing operation. The
// system's message for E_OUTOFMEMORY ends in a line break, so there the period starts a new line.
TEST_F(UncreatableControlTest, CreationFailureIsTheComErrorText) {
  struct Case {
    const char* what;
    HRESULT answer;
    const char* want;
  };
  const Case cases[] = {
      {"class not registered", REGDB_E_CLASSNOTREG, "Unknown error 0x80040154. COM ERROR!"},
      {"a code with a system message keeps its line break", E_OUTOFMEMORY,
       "Out of memory.\r\n. COM ERROR!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The class is registered and its factory itself answers with the case's code, so even "class
    // not registered" comes from CreateInstance.
    FakeFactory failing([&](REFIID, void**) { return c.answer; });
    {
      // The inner block revokes the registration before the counts are read, because COM holds a
      // reference to the factory while it is registered. The factory is declared outside so that
      // it outlives the registration.
      quillet_test::ClassRegistration planted(quillet::kScriptControlClsid, &failing,
                                              CLSCTX_INPROC_SERVER);
      ASSERT_EQ(S_OK, planted.status());
      EXPECT_EQ(c.want, run("function f() { return 1; }", "JScript", "f"));
    }
    // Exactly one request: the failed creation is not tried again.
    EXPECT_EQ(1, failing.created);
    EXPECT_EQ(1, failing.refs);
  }
}

TEST_F(UncreatableControlTest, AControlWithoutTheInterfaceFailsAtTheFirstStep) {
  // The object is made but offers no IScriptControl: the reference stays
  // empty and its first use raises E_POINTER.
  FakeHostObject notAControl(log);
  // The host object double serves here because its QueryInterface knows only IUnknown and
  // IDispatch and answers E_NOINTERFACE for the control's interface.
  FakeFactory factory([&](REFIID iid, void** out) { return notAControl.QueryInterface(iid, out); });
  quillet_test::ClassRegistration planted(quillet::kScriptControlClsid, &factory,
                                          CLSCTX_INPROC_SERVER);
  ASSERT_EQ(S_OK, planted.status());
  // The missing period before the ending marks this as a failed operation and not a failed
  // creation.
  EXPECT_EQ("Unknown error 0x80004003 COM ERROR!",
            run("function f() { return 1; }", "JScript", "f"));
  EXPECT_EQ(1, notAControl.refs);
}

// --- the error-code message by itself

TEST(ErrorCodeMessage, FallsBackByRangeWhenTheSystemHasNoMessage) {
  struct Case {
    HRESULT code;
    const char* want;
  };
  // The rows sit at the edges of the range: 0x80040200 and 0x8004FFFF are inside it, 0x800401F3
  // and 0x80050000 outside. Unknown codes are printed without leading zeros, so 0x00000ABC becomes
  // 0xABC, and system messages keep their line break.
  const Case cases[] = {
      {static_cast<HRESULT>(0x80040200), "IDispatch error #0"},
      {static_cast<HRESULT>(0x80040201), "IDispatch error #1"},
      {static_cast<HRESULT>(0x8004FFFF), "IDispatch error #65023"},
      {static_cast<HRESULT>(0x800401F3), "Unknown error 0x800401F3"},
      {static_cast<HRESULT>(0x80050000), "Unknown error 0x80050000"},
      {static_cast<HRESULT>(0x12345678), "Unknown error 0x12345678"},
      {static_cast<HRESULT>(0x00000ABC), "Unknown error 0xABC"},
      {E_OUTOFMEMORY, "Out of memory.\r\n"},
      {E_FAIL, "Call failed.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, quillet::errorcodemessage(c.code));
  }
}

}  // namespace

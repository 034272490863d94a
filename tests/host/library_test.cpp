// Procedures of faulty.dll called through the loader: parameters reach them
// as their bytes, and every deliberate fault shows up in the problems.
#include <algorithm>
#include <atomic>
#include <thread>

#include "vessory/testing.h"

using namespace vessory;

namespace {

// Calls the procedures of one DLL and compares each CallOutcome with the expected result, byte
// count or problem. Most tests go through call(), which forwards to a single Library shared by the
// whole fixture, while the thread test uses that Library directly. An outcome that may hold a
// result is read first and then handed to disposeResult. Several tests end by expecting zero live
// handles, which ties the result checks to the ownership checks.
class FaultyLibrary : public HostTest {
 protected:
  // The function-local static loads the DLL on first use and keeps it for the later tests; C++
  // makes that initialisation safe when threads race to it.
  static Library& lib() {
    static Library l("faulty.dll");
    return l;
  }
  CallOutcome call(const std::string& name, std::vector<Argument> args = {}) {
    return lib().call(name, args);
  }
  // The call's problems, expected to include one containing `what`.
  void expectProblem(const CallOutcome& o, const std::string& what) {
    // A substring match is enough and other problems may stand beside it. EXPECT rather than
    // ASSERT lets the caller go on to dispose of the result.
    bool found = false;
    for (const auto& p : o.problems) found = found || p.find(what) != std::string::npos;
    EXPECT_TRUE(found) << "no problem with \"" << what << "\" in:\n" << o.problemText();
  }
};

}  // namespace

TEST_F(FaultyLibrary, LoadsProcinfoAndExports) {
  ASSERT_TRUE(lib().loaded());
  const auto& bytes = lib().procinfoBytes();
  // Must stop the test on failure: size() is unsigned, so with 2 bytes the index size() - 3 would
  // wrap to a huge number.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[bytes.size() - 1], 0);
  EXPECT_EQ(bytes[bytes.size() - 2], 0);
  EXPECT_EQ(bytes[bytes.size() - 3], 0);
  const auto& procs = lib().procedures();
  ASSERT_GE(procs.size(), 2u);
  EXPECT_EQ(procs[0].name, "cleanText");
  EXPECT_EQ(procs[0].caption, "Clean stdcall text");
  EXPECT_EQ(procs[1].name, "cleanCdecl");
  // Checked one way only: each described procedure must be exported, but an export without a
  // description passes.
  auto exports = lib().exportedNames();
  for (const auto& p : procs)
    EXPECT_NE(std::find(exports.begin(), exports.end(), p.name), exports.end()) << p.name;
}

TEST_F(FaultyLibrary, CleanCallsOfBothConventions) {
  auto o = call("cleanText", {Argument::Text("hi")});
  EXPECT_CLEAN(o);
  // A stdcall procedure pops its own arguments, here 8 bytes for one text parameter; under cdecl
  // the caller does it, hence 0 below.
  EXPECT_EQ(o.argumentBytesRemoved, 8u);
  EXPECT_EQ(resultText(o), "clean:hi");
  disposeResult(o);
  o = call("cleanCdecl", {Argument::Text("yo")});
  EXPECT_CLEAN(o);
  EXPECT_EQ(o.argumentBytesRemoved, 0u);
  EXPECT_EQ(resultText(o), "cdecl:yo");
  disposeResult(o);
  o = call("cdeclInteger");
  EXPECT_CLEAN(o);
  // The upper bytes 0x123456 are set on purpose to show that they disturb neither the clean call
  // nor the result of 1.
  EXPECT_EQ(o.returned, 0x12345601u);
  EXPECT_EQ(o.resultValue, 1u);
  EXPECT_EQ(o.resultLength, 1u);
  o = call("stdcallInteger");
  EXPECT_CLEAN(o);
  EXPECT_EQ(o.resultValue, 7u);
  EXPECT_EQ(o.resultLength, 4u);
  // Neither integer outcome was disposed of, so this also shows that such results hold no handle.
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(FaultyLibrary, SixteenParameters) {
  std::vector<Argument> args;
  // Each text differs, so a dropped or swapped parameter changes the joined result.
  for (int i = 0; i < 16; ++i) args.push_back(Argument::Text("p" + std::to_string(i)));
  auto o = call("sixteen", args);
  EXPECT_CLEAN(o);
  EXPECT_EQ(resultText(o), "p0|p1|p2|p3|p4|p5|p6|p7|p8|p9|p10|p11|p12|p13|p14|p15");
  disposeResult(o);
}

TEST_F(FaultyLibrary, ZeroLengthAndNulBearingTexts) {
  auto o = call("echoBytes", {Argument::Text("")});
  EXPECT_CLEAN(o);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.resultLength, 0u);
  EXPECT_EQ(resultText(o), "");
  disposeResult(o);
  // The explicit 5 matters: built from the pointer alone, the string would end at the NUL and hold
  // just "ab".
  const std::string nul("ab\0cd", 5);
  o = call("echoBytes", {Argument::Text(nul)});
  EXPECT_CLEAN(o);
  EXPECT_EQ(resultText(o), nul);
  disposeResult(o);
  o = call("paramLengths", {Argument::Text(nul)});
  // 5 is the full length, 2 the bytes before the first NUL.
  EXPECT_EQ(resultText(o), "5:2");
  disposeResult(o);
  o = call("paramLengths", {Argument::Text("")});
  EXPECT_EQ(resultText(o), "0:0");
  disposeResult(o);
}

TEST_F(FaultyLibrary, ListItemCopiesAreCleanKeptOrDisposed) {
  HostValue list = textList({"a", "b"});
  // The inner list is not disposed of separately: disposing outer alone must bring the live
  // handles to 0.
  std::vector<HostValue> mixed{host().longValue(5), list};
  HostValue outer = host().list(mixed);
  for (const char* proc : {"joinItemsKeep", "joinItemsDispose"}) {
    auto o = call(proc, {Argument::List(outer.contents)});
    EXPECT_CLEAN(o);
    // The slash separates the items; the nested list appears as its own text, "a, b".
    EXPECT_EQ(resultText(o), "5/a, b") << proc;
    disposeResult(o);
  }
  auto o = call("copyItems", {Argument::Text(""), Argument::List(outer.contents)});
  EXPECT_CLEAN(o);
  EXPECT_EQ(o.resultLetter, 'L');
  EXPECT_EQ(host().describe(HostValue{kTypeList, o.resultValue}), "[5, [\"a\", \"b\"]]");
  disposeResult(o);
  host().dispose(outer);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(FaultyLibrary, RecordsResult) {
  auto o = call("makeRecords");
  EXPECT_CLEAN(o);
  EXPECT_EQ(describeResult(o), "[{name: \"a\", n: 1}, {name: \"b\", n: 2}]");
  auto items = resultItems(o);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(host().isRecord(items[0].value.contents));
  disposeResult(o);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(FaultyLibrary, FailureText) {
  auto o = call("failWithText");
  // A procedure that reports failure properly is still a clean call: ok() is false, yet there are
  // no problems.
  EXPECT_CLEAN(o);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.errorText, "Error allocating topicStr buffer");
  EXPECT_EQ(describeResult(o), "false: Error allocating topicStr buffer");
  o = call("errorNoNul");
  expectProblem(o, "NUL-terminated");
}

TEST_F(FaultyLibrary, EveryFaultIsFound) {
  struct Case {
    const char* proc;
    const char* problem;
  } cases[] = {
      {"leakHandle", "leaked handle"},
      {"leakList", "leaked handle"},
      {"writePast", "past handle"},
      {"writeBefore", "before handle"},
      {"callTrap", "service slot 9 must never be called"},
      {"leaveLocked", "left locked"},
      {"forgetEvalResult", "from evaluateScript"},
      {"badResultLength", "resultLength"},
      {"staleHandle", "does not exist"},
      {"lockList", "lockHandle on list"},
      {"resizeLocked", "while it is locked"},
      {"forgetTableValue", "from getTableValue"},
      {"badRoot", "not the database root"},
  };
  host().setText("test.cell", "x");
  for (const auto& c : cases) {
    auto o = call(c.proc);
    expectProblem(o, c.problem);
    disposeResult(o);
  }
  // Kept out of the table because it needs an argument, and the loop calls with none.
  auto o = call("writeParam", {Argument::Text("abc")});
  expectProblem(o, "text parameter 0");
  disposeResult(o);
}

TEST_F(FaultyLibrary, CleanEvaluateAndTableReads) {
  auto o = call("disposeEvalResult");
  EXPECT_CLEAN(o);
  disposeResult(o);
  host().setLong("test.cell", 12);
  o = call("readTableValue");
  EXPECT_CLEAN(o);
  EXPECT_EQ(resultText(o), "12");
  disposeResult(o);
  // Removing the table takes test.cell with it, so the same procedure now meets a missing cell.
  host().removeCell("test");
  o = call("readTableValue");
  EXPECT_CLEAN(o);
  EXPECT_EQ(resultText(o), "<missing>");
  disposeResult(o);
}

TEST_F(FaultyLibrary, MovingHandlesCatchKeptPointers) {
  // With this set, setHandleSize moves the bytes even when the size stays the same, so a pointer
  // taken earlier goes stale.
  host().setMovingHandles(true);
  auto o = call("growMoving");
  EXPECT_CLEAN(o);
  EXPECT_EQ(resultText(o), "moved");
  disposeResult(o);
}

TEST_F(FaultyLibrary, CallsFromFourThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads start; the rest is shared
    // by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto o = lib().call("cleanText", {Argument::Text(std::to_string(t))});
        // The text carries the thread's number, so a result crossing over from another thread
        // counts as bad.
        if (!o.problems.empty() || resultText(o) != "clean:" + std::to_string(t)) ++bad;
        disposeResult(o);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(FaultyLibrary, UnknownProcedureAndWrongArgumentCount) {
  auto o = call("noSuchProcedure");
  EXPECT_FALSE(o.problems.empty());
  o = call("cleanText");
  expectProblem(o, "takes 1 parameters");
  disposeResult(o);
}

// The sweep of sablewick on the SQLite data source VessoryTest (used by no
// other test), with the checks of the pool after every run: the semaphore
// is free, and once DisconnectAll has closed every idle connection no entry
// holds one (an entry still holding a connection is one left in use).
#include <string>

#include "support.h"
#include "sweep.h"

namespace {

using vessory::Argument;
using vessory::Host;

constexpr char kSource[] = "VessoryTest";
// Two rows, (1, 'two') and (3, NULL), so the sweep takes both a text and a NULL through the
// building of results.
constexpr char kRows[] = "select 1 as n, 'two' as t union all select 3, NULL";

// The text is read before the result is freed. Problems in the host's books follow on a new line,
// so a comparison with an exact text also fails when only the books are wrong.
std::string callText(const std::string& name, const std::vector<Argument>& args) {
  const vessory::CallOutcome o = sablewick_test::library().call(name, args);
  const std::string text = vessory::describeResult(o);
  vessory::disposeResult(o);
  return o.problems.empty() ? text : text + "\n" + o.problemText();
}

class Sablewick : public sweep::Subject {
 public:
  vessory::Library& library() override { return sablewick_test::library(); }

  // The settings live in the host, which every run resets first, so they have to be written again
  // each time, before the library is called.
  void prepare() override {
    const std::string settings = std::string("user.prefs_odbc.datasources.") + kSource;
    Host& host = Host::instance();
    host.setLong(settings + ".maxConnections", 2);
    host.setLong(settings + ".minConnections", 0);
    host.setLong(settings + ".timeout", 0);
    host.setLong(settings + ".recycleTime", -1);
  }

  std::vector<Argument> arguments(const vessory::ProcedureInfo& p) override {
    const Argument source = Argument::Text(kSource), none = Argument::Text("");
    if (p.name == "Execute")
      return {source, none, none, Argument::Text(kRows), Argument::Text("records"), none, none};
    if (p.name == "ReturnText")
      return {source,
              none,
              none,
              Argument::Text(kRows),
              none,
              Argument::Text(","),
              Argument::Text(";")};
    if (p.name == "InsertBlob") {
      Host& host = Host::instance();
      // The blob starts with a zero byte, so its length of 6 is given: built from the literal
      // alone, the string would end at that byte and be empty.
      return {source, none, none, Argument::Text("insert into sweep_blobs(b) values (?)"),
              Argument::List(host.list({host.data("????", std::string("\0\1blob", 6))}).contents)};
    }
    if (p.name == "Connect") return {source, none, none};
    if (p.name == "Disconnect" || p.name == "DSExists") return {source};
    return Subject::arguments(p);
  }

  // The library can answer true with an error text as its result. The sweep accepts such an answer
  // under a fault, though it differs from the ordinary result.
  bool isFailureAnswer(const std::string& described) const override {
    return described.find("{error}") != std::string::npos;
  }

  // Besides checking, this empties the pool: the sweep calls it after each run and again after the
  // ordinary call that follows, so each run starts with no idle connection.
  std::string stateProblem() override {
    const HostServices* services = Host::instance().services();
    const RootRef root = services->getCurrentRoot();
    const std::string lock = "semaphores.lock(\"odbcConn\",0)";
    HostValue answer{0, 0};
    // A false evaluation is taken as the lock not being had, and nothing is unlocked then.
    if (!services->evaluateScript(lock.data(), static_cast<std::uint32_t>(lock.size()), &answer))
      return "the semaphore odbcConn is held";
    services->disposeValue(root, &answer);
    // Given back before the library is called again, since its statements fail when they cannot
    // have this semaphore.
    const std::string unlock = "semaphores.unlock(\"odbcConn\")";
    services->evaluateScript(unlock.data(), static_cast<std::uint32_t>(unlock.size()), &answer);
    services->disposeValue(root, &answer);
    callText("DisconnectAll", {});
    const std::string view = callText("ViewConnections", {});
    // In the listing, " - " marks an entry that holds a connection.
    if (view.find(" - ") != std::string::npos)
      return "an entry holds a connection after DisconnectAll (left in use): " + view;
    return {};
  }
};

TEST(Sweep, EveryProcedureOfSablewickSurvivesEveryHostFailureAndBadInput) {
  Host::instance().reset();
  Sablewick subject;
  subject.prepare();
  // InsertBlob's ordinary call must succeed to give a baseline, so the table has to exist before
  // the sweep; a table left from an earlier run is kept.
  ASSERT_EQ(
      "\"Operation successful.\"",
      callText("ReturnText", {Argument::Text(kSource), Argument::Text(""), Argument::Text(""),
                              Argument::Text("create table if not exists sweep_blobs(b BLOB)"),
                              Argument::Text(""), Argument::Text(""), Argument::Text("")}));
  const sweep::Figures figures = sweep::sweepLibrary(subject);
  std::printf("%s", figures.table().c_str());
}

// An insert is never sent when its result could not be returned: without
// the result text of the call or of the attempt the call is false and no
// row is written.
TEST(Sweep, NoStatementRunsWithoutAResultHandle) {
  Host& host = Host::instance();
  host.reset();
  Sablewick subject;
  subject.prepare();
  const Argument source = Argument::Text(kSource), none = Argument::Text("");
  // Gives the row count as text, so a call that wrote nothing leaves it equal: 5 before, 5 after.
  auto rows = [&] {
    return callText(
        "ReturnText",
        {source, none, none, Argument::Text("select count(*) from sweep_blobs"), none, none, none});
  };
  ASSERT_EQ(
      "\"Operation successful.\"",
      callText("ReturnText", {source, none, none,
                              Argument::Text("create table if not exists sweep_blobs(b BLOB)"),
                              none, none, none}));
  for (const char* procedure : {"Execute", "ReturnText", "InsertBlob"}) {
    // Only the name is filled in, which is all arguments() reads for these three procedures.
    vessory::ProcedureInfo info;
    info.name = procedure;
    std::vector<Argument> args = subject.arguments(info);
    // Index 3 is the statement; the usual select would write no row whether or not it ran.
    // InsertBlob's own arguments already insert.
    if (info.name != "InsertBlob")
      args[3] = Argument::Text("insert into sweep_blobs(b) values (x'00')");
    for (std::uint32_t k = 1; k <= 2; ++k) {
      SCOPED_TRACE(std::string(procedure) + ", newHandle failing at call " + std::to_string(k));
      const std::string before = rows();
      // Set only after the first count, whose own newHandle calls would otherwise use up the
      // fault.
      host.faults().failNewHandleAt = k;
      const vessory::CallOutcome o = sablewick_test::library().call(procedure, args);
      // Cleared so that a fault the call never reached cannot strike the second count.
      host.faults().failNewHandleAt = 0;
      EXPECT_CLEAN(o);
      EXPECT_FALSE(o.ok());
      EXPECT_EQ("Error allocating return buffer", o.errorText);
      vessory::disposeResult(o);
      EXPECT_EQ(before, rows()) << "a row was written while the call was told nothing";
    }
  }
  // The library stays loaded for the whole process and a host reset does not close its
  // connections, so they are closed first.
  callText("DisconnectAll", {});
  host.reset();
}

}  // namespace

// The pool through the servers' lifecycle, on PostgreSQL and MariaDB: pooled
// entries that a restart or the servers' idle timers killed are found dead
// before use and replaced, however many; a statement whose link breaks after
// it committed is reported and never sent again; Connect says "true" only
// for a server that answers; a server that accepts and never speaks holds
// its own caller for the login time-out and no one else. The program holds
// the servers for itself while it runs (CTest RESOURCE_LOCK).
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "error_text.h"
#include "server_events_fixture.h"
#include "support.h"

namespace sablewick_test {
namespace {

using sablewick::kLostAfterSending;

TEST_P(ServerEventsSuite, ARestartLeavesNoDeadEntryToFailTheNextCall) {
  int stored = 0;
  for (const int n : {4, 16}) {
    SCOPED_TRACE(std::to_string(n) + " pooled entries");
    holdEntries(n, false);
    if (HasFatalFailure()) return;
    ASSERT_EQ("", serverScript(b(), "restart"));
    idle->advance(kBeyondValidationWindow);
    EXPECT_EQ(R"(["1 rows affected."])", insert()) << "every dead entry closed, a new one opened";
    EXPECT_EQ(std::to_string(++stored), rows());
    EXPECT_EQ(1, openEntries()) << "no dead entry stays";
  }
}

TEST_P(ServerEventsSuite, EntriesTheServerEndedForIdlenessAreReplaced) {
  holdEntries(4, true);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pollUntil([&] { return sessions() == "0"; }))
      << "the server did not end the four idle sessions";
  idle->advance(kBeyondValidationWindow);
  EXPECT_EQ(R"(["1 rows affected."])", insert());
  EXPECT_EQ("1", rows());
  EXPECT_EQ(1, openEntries());
}

TEST_P(ServerEventsSuite, AProcedureThatCommittedBeforeItsLinkBrokeRunsOnce) {
  setLimit(b().dataSource, 1);
  run(b(), "drop procedure if exists sw_commit_then_wait");
  run(b(), b().postgres ? "create procedure sw_commit_then_wait() language plpgsql as $$ begin "
                          "insert into sw_events values (1); commit; perform pg_sleep(60); end $$"
                        : "create procedure sw_commit_then_wait() begin "
                          "insert into sw_events values (1); commit; do sleep(60); end");
  vessory::CallOutcome id =
      callText("ReturnText",
               {b().dataSource, b().user(), b().password(),
                b().postgres ? "select pg_backend_pid()" : "select connection_id()", "", "", ""});
  const std::string session = vessory::resultText(id);
  vessory::disposeResult(id);
  ASSERT_FALSE(session.empty());
  std::string answer;
  std::thread caller([&] { answer = describeAndFree(execute(b(), "call sw_commit_then_wait()")); });
  const std::string asleep =
      b().postgres
          ? "select count(*) from pg_stat_activity where wait_event = 'PgSleep' and pid = " +
                session
          : "select count(*) from information_schema.processlist where state = 'User sleep' and "
            "id = " +
                session;
  const bool sleeping =
      pollUntil([&] { return rows() == "1" && rawStatement(b(), asleep) == "1"; });
  // The server's own tools end the session in the middle of the call.
  rawStatement(
      b(), b().postgres ? "select pg_terminate_backend(" + session + ")::int" : "kill " + session);
  caller.join();
  ASSERT_TRUE(sleeping) << "the procedure did not reach its wait after the commit";
  EXPECT_EQ(0u, answer.find("[\"{error} STATE=")) << answer;
  std::printf("%s, link broken mid-call: %s\n", b().name.c_str(), answer.c_str());
  EXPECT_NE(std::string::npos, answer.find(kLostAfterSending)) << answer;
  EXPECT_EQ("1", rows()) << "the call was not sent again";
  EXPECT_EQ(0, openEntries()) << "the lost connection was closed";
  EXPECT_EQ(R"(["1 rows affected."])", insert()) << "the next call gets a new connection";
}

TEST_P(ServerEventsSuite, ConnectWithTheServerStoppedIsNotTrue) {
  vessory::CallOutcome first = callText("Connect", {b().dataSource, b().user(), b().password()});
  EXPECT_EQ("true", vessory::resultText(first));
  vessory::disposeResult(first);
  ASSERT_EQ("", serverScript(b(), "stop"));
  stopped_ = true;
  vessory::CallOutcome down = callText("Connect", {b().dataSource, b().user(), b().password()});
  const std::string text = vessory::resultText(down);
  vessory::disposeResult(down);
  EXPECT_EQ(0u, text.find("{error} STATE=")) << "the pooled entry's round trip failed: " << text;
  EXPECT_EQ(0, openEntries()) << "the dead entry was closed";
  ASSERT_EQ("", serverScript(b(), "start"));
  stopped_ = false;
  vessory::CallOutcome up = callText("Connect", {b().dataSource, b().user(), b().password()});
  EXPECT_EQ("true", vessory::resultText(up));
  vessory::disposeResult(up);
}

// A data source whose server accepts the connection and never says a word:
// its caller gets the driver's time-out after the data source's login
// time-out, while a caller of another data source is served meanwhile.
TEST_P(ServerEventsSuite, ASilentServerHoldsOnlyItsOwnCallerForTheLoginTimeOut) {
  SilentListener listener;
  ASSERT_NE(0, listener.port());
  const std::string name = "SablewickSilent" + b().name;
  const auto source = silentSource(name, listener);
  ASSERT_TRUE(*source) << "the data source could not be added to $ODBCSYSINI/odbc.ini";
  setLimit(name, 2);
  host().setLong("user.prefs_odbc.datasources." + name + ".loginTimeout", 3);
  setLimit(sqliteBackend().dataSource, 1);
  std::atomic<bool> answered{false};
  std::string silent;
  double seconds = 0;
  std::thread caller([&] {
    const auto t0 = std::chrono::steady_clock::now();
    silent = describeAndFree(
        callText("Execute", {name, b().user(), b().password(), "select 1", "lists", "", ""}));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    answered = true;
  });
  const bool connecting = pollUntil([&] { return listener.accepted(); });
  const std::string other = describeAndFree(execute(sqliteBackend(), "select 2"));
  const bool servedMeanwhile = !answered;
  // From here on only the waiting caller talks to the host.
  const std::uint64_t evaluatedBefore = host().evaluatedCount();
  caller.join();
  const std::uint64_t evaluatedWhileWaiting = host().evaluatedCount() - evaluatedBefore;
  ASSERT_TRUE(connecting) << "the driver never reached the listener";
  EXPECT_EQ(R"([["2"]])", other);
  EXPECT_TRUE(servedMeanwhile) << "the other data source's caller waited for the silent connect";
  // A host that runs one script thread at a time runs its others only when
  // handed a turn: the waiting caller hands them out all along.
  EXPECT_LT(20u, evaluatedWhileWaiting) << "the caller yielded to the host while it waited";
  EXPECT_EQ(0u, silent.find("[\"{error} ")) << silent;
  EXPECT_EQ(std::string::npos, viewConnections().find(name))
      << "the silent data source's reservation was given up";
  // The driver's own time-out or the library's, whichever comes first: the
  // login time-out and the library's grace second (stated here, not read
  // from the library, so that a loosened one fails), with the suite's margin.
  constexpr double kLoginBound = 3 + 1;
  EXPECT_LE(seconds, kLoginBound + std::max(1.0, kLoginBound / 4))
      << "the caller was held past its login time-out: " << silent;
  EXPECT_GE(seconds, 3 - 0.25) << "the login time-out was cut short";
  std::printf("%s, silent server: the caller answered after %.2f s (login time-out 3 s): %s\n",
              b().name.c_str(), seconds, silent.c_str());
  // The login time-out and its second of grace, with the margin of every bound.
  const double bound = 3.0 + 1.0;
  EXPECT_LE(seconds, bound + std::max(1.0, bound / 4)) << silent;
}

// The threads of this process now.
int threadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snapshot);
  return n;
}

// Three callers of a silent data source limited to two: two connects wait
// on reserved entries, which the table's other procedures list and leave
// alone; all three callers are answered, nothing stays in the table, and
// the connect threads end once the server lets go of them.
TEST_P(ServerEventsSuite, CallersOfASilentServerLeaveNeitherEntriesNorThreads) {
  callText("DisconnectAll", {});
  const int threadsBefore = threadCount();
  const std::string name = "SablewickSilentMany" + b().name;
  {
    SilentListener listener;
    ASSERT_NE(0, listener.port());
    const auto source = silentSource(name, listener);
    ASSERT_TRUE(*source);
    setLimit(name, 2);
    const std::string settings = "user.prefs_odbc.datasources." + name;
    host().setLong(settings + ".loginTimeout", 2);
    host().setLong(settings + ".minConnections", 0);
    host().setLong(settings + ".timeout", 0);
    host().setLong(settings + ".recycleTime", 0);
    std::vector<std::string> answers(3);
    std::vector<std::thread> callers;
    for (std::string& answer : answers)
      callers.emplace_back([&] {
        answer =
            describeAndFree(callText("Execute", {name, "u", "p", "select 1", "lists", "", ""}));
      });
    const bool pending = pollUntil([&] { return openEntries() == 2; });
    EXPECT_TRUE(pending) << viewConnections();
    vessory::CallOutcome all = library().call("DisconnectAll", {});
    EXPECT_EQ(0u, all.resultValue) << "a reserved entry is closed by no DisconnectAll";
    EXPECT_EQ(R"("false")", describeAndFree(callText("Disconnect", {name})));
    EXPECT_EQ(R"("true")", describeAndFree(library().call("ConnectionCleaner", {})));
    const int threadsPending = threadCount();
    EXPECT_EQ(2, openEntries()) << "the reservations stay until their connects end";
    for (std::thread& t : callers) t.join();
    std::printf(
        "%s, 3 callers of a silent server: %d threads before, %d while 2 connects wait, "
        "%d after the answers\n",
        b().name.c_str(), threadsBefore, threadsPending, threadCount());
    for (const std::string& answer : answers) EXPECT_EQ(0u, answer.find("[\"{error} ")) << answer;
    EXPECT_EQ(0, openEntries()) << viewConnections();
    host().removeCell(settings);
  }
  // The listener has closed every connection: each driver returns, and its
  // thread frees what it held and ends.
  EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }, std::chrono::seconds(30)))
      << threadCount() << " threads, " << threadsBefore << " before";
}

// Whatever the login time-out cell holds, a server that answers lets the
// caller in (psqlODBC refused every connect at once, "timeout expired",
// for a setting of some hundred million seconds).
TEST_P(ServerEventsSuite, ALiveServerLetsInWhateverTheLoginTimeOutHolds) {
  const std::string path = "user.prefs_odbc.datasources." + b().dataSource + ".loginTimeout";
  struct Case {
    const char* what;
    HostValue cell;
  };
  const Case cases[] = {
      {"1 second", host().longValue(1)},
      {"15 seconds", host().longValue(15)},
      {"the largest long", host().longValue(2147483647)},
      {"400 million seconds", host().longValue(400000000)},
      {"a negative long", host().longValue(-1)},
      {"a text", host().text("15")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callText("DisconnectAll", {});
    host().setCell(path, c.cell);
    vessory::CallOutcome o = callText("Connect", {b().dataSource, b().user(), b().password()});
    EXPECT_EQ("true", vessory::resultText(o));
    vessory::disposeResult(o);
  }
  host().removeCell(path);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerEventsSuite,
                         ::testing::Values(postgresBackend(), mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

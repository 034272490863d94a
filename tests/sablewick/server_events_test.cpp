// The pool through the servers' lifecycle, on PostgreSQL and MariaDB: pooled
// entries that a restart or the servers' idle timers killed are found dead
// before use and replaced, however many; a statement whose link breaks after
// it committed is reported and never sent again; Connect says "true" only
// for a server that answers; a server that accepts and never speaks holds
// its own caller for the login time-out and no one else. The program holds
// the servers for itself while it runs (CTest RESOURCE_LOCK).
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "error_text.h"
#include "support.h"

namespace sablewick_test {
namespace {

using sablewick::kLostAfterSending;

class ServerEventsSuite : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    idle.emplace(library().module());
    ASSERT_TRUE(*idle);
    run(b(), "drop table if exists sw_events");
    run(b(), "create table sw_events (id integer)");
    if (b().mariadb) {
      run(b(), "drop procedure if exists sw_hold");
      run(b(),
          "create procedure sw_hold(short_idle integer) begin "
          "if short_idle then set session wait_timeout = 1; end if; "
          "do get_lock('sw_hold', 60); do release_lock('sw_hold'); end");
    }
  }
  void TearDown() override {
    // A case that stopped or froze a server starts or thaws it, whatever failed.
    thaw();
    if (stopped_) {
      EXPECT_EQ("", serverScript(b(), "start"));
    }
    BackendTest::TearDown();
    idle.reset();
  }
  std::string rows() { return rawStatement(b(), "select count(*) from sw_events"); }
  std::string insert() { return describeAndFree(execute(b(), "insert into sw_events values (7)")); }
  // Sessions of the test role on the server now, other than the asker's.
  std::string sessions() {
    return rawStatement(b(), b().postgres
                                 ? "select count(*) from pg_stat_activity where usename = "
                                   "'vessory' and pid <> pg_backend_pid()"
                                 : "select count(*) from information_schema.processlist where "
                                   "user = 'vessory' and id <> connection_id()");
  }

  // Leaves n pooled entries of the backend's login, idle: n callers run a
  // statement at once, each waiting inside the server on a lock the test
  // holds until all n wait. With shortIdle each session first sets the
  // server's idle limit to one second.
  void holdEntries(int n, bool shortIdle) {
    setLimit(b().dataSource, n);
    RawConnection holder(b());
    ASSERT_TRUE(holder.open());
    const std::string hold =
        b().postgres
            ? std::string("select ") +
                  (shortIdle ? "set_config('idle_session_timeout', '1000', false), " : "") +
                  "pg_advisory_lock_shared(4242)::text, pg_advisory_unlock_shared(4242)::text"
            : std::string("call sw_hold(") + (shortIdle ? "1" : "0") + ")";
    const std::string waiting =
        b().postgres
            ? "select count(*) from pg_locks where locktype = 'advisory' and not granted"
            : "select count(*) from information_schema.processlist where state = 'User lock'";
    ASSERT_NE("failed", holder.query(b().postgres ? "select pg_advisory_lock(4242)::text"
                                                  : "select get_lock('sw_hold', 0)"));
    std::vector<std::string> results(n);
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i)
      callers.emplace_back([&, i] { results[i] = describeAndFree(execute(b(), hold)); });
    const bool all = pollUntil([&] { return holder.query(waiting) == std::to_string(n); });
    holder.query(b().postgres ? "select pg_advisory_unlock(4242)::text"
                              : "select release_lock('sw_hold')");
    for (std::thread& t : callers) t.join();
    ASSERT_TRUE(all) << "the " << n << " callers did not all wait in the server";
    for (const std::string& r : results) EXPECT_EQ(std::string::npos, r.find("{error}")) << r;
    ASSERT_EQ(n, openEntries());
  }
  // A data source of the backend's driver naming the listener.
  std::unique_ptr<ExtraDataSource> silentSource(const std::string& name,
                                                const SilentListener& listener) {
    const std::string port = std::to_string(listener.port());
    return std::make_unique<ExtraDataSource>(
        name, b().postgres
                  ? "Driver=PostgreSQL32\nServername=127.0.0.1\nPort=" + port +
                        "\nDatabase=vessory\nSSLmode=disable\n"
                  : "Driver=MariaDB32\nSERVER=127.0.0.1\nPORT=" + port + "\nDATABASE=vessory\n");
  }
  bool stopped_ = false;
  // Freezes the server (SIGSTOP) for at most `seconds`: a watchdog thaws it
  // then, should a call under test hang or the case fail before thaw().
  void freeze(int seconds) {
    ASSERT_EQ("", serverScript(b(), "freeze"));
    thawed_.store(false);
    watchdog_ = std::thread([this, seconds] {
      for (int waited = 0; waited < seconds * 10 && !thawed_.load(); ++waited) Sleep(100);
      if (!thawed_.exchange(true))
        lateThaw_ = "thawed by the watchdog: " + serverScript(b(), "thaw");
    });
  }
  void thaw() {
    if (!watchdog_.joinable()) return;
    if (!thawed_.exchange(true)) {
      EXPECT_EQ("", serverScript(b(), "thaw"));
    }
    watchdog_.join();
    EXPECT_EQ("", lateThaw_) << "a call held its caller while the server was frozen";
    lateThaw_.clear();
  }
  std::thread watchdog_;
  std::atomic<bool> thawed_{true};
  std::string lateThaw_;  // set by the watchdog only
  // Entries given back just now stay within the validation window until a
  // case moves the clock on: the server's event, not the machine's speed,
  // decides what the next call meets.
  std::optional<IdleClock> idle;
};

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
  ASSERT_TRUE(*source) << "the data source could not be added to $ODBCINI";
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
  std::printf("%s, silent server: the caller answered after %.2f s (login time-out 3 s): %s\n",
              b().name.c_str(), seconds, silent.c_str());
  // The login time-out and its second of grace, with the margin of every bound.
  const double bound = 3.0 + 1.0;
  EXPECT_LE(seconds, bound + std::max(1.0, bound / 4)) << silent;
}

// The server frozen (SIGSTOP) behind an idle pooled entry: the entry's check
// is given up after 3 s and the entry abandoned (listed, counted towards the
// limit); with room under the limit a new connect is tried, which gives up
// after the login time-out and 1 s more. That is the caller's worst case,
// and the caller yields to the host all along. Thawed, the abandoned entry
// is closed once its round trip returns, and the data source serves again.
TEST_P(ServerEventsSuite, AFrozenServerHoldsACallerForTheCheckAndTheLoginAtMost) {
  const std::string timeoutPath = "user.prefs_odbc.datasources." + b().dataSource + ".loginTimeout";
  constexpr int kLoginSeconds = 2;
  host().setLong(timeoutPath, kLoginSeconds);
  struct Case {
    const char* what;
    int limit;
    double bound;        // seconds: the check's, plus the connect's when there is room
    const char* answer;  // what the text says
  };
  const Case cases[] = {
      {"no room for another connection", 1, 3.0, "check within 3 seconds"},
      {"room for a connect", 2, 3.0 + kLoginSeconds + 1.0, "{error} "},
  };
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLimit(b().dataSource, c.limit);
    ASSERT_EQ(R"(["1 rows affected."])", insert());
    ++stored;
    ASSERT_EQ(1, openEntries());
    idle->advance(kBeyondValidationWindow);
    freeze(30);
    ASSERT_FALSE(HasFatalFailure());
    const std::uint64_t evaluatedBefore = host().evaluatedCount();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string answer = insert();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t evaluated = host().evaluatedCount() - evaluatedBefore;
    const std::string view = viewConnections();
    thaw();
    std::printf(
        "%s, frozen server, %s: answered after %.2f s (bound %.1f s), %llu evaluations: %s\n",
        b().name.c_str(), c.what, seconds, c.bound, static_cast<unsigned long long>(evaluated),
        answer.c_str());
    EXPECT_GE(seconds, 2.9) << "the check was given up before its bound";
    EXPECT_LE(seconds, c.bound + std::max(1.0, c.bound / 4)) << answer;
    EXPECT_NE(std::string::npos, answer.find(c.answer)) << answer;
    EXPECT_EQ(0u, answer.find("[\"{error} ")) << answer;
    // At least one turn for the host's other threads every 100 ms.
    EXPECT_GE(static_cast<double>(evaluated), seconds * 10) << "the caller did not yield";
    EXPECT_NE(std::string::npos, view.find(" - abandoned ")) << view;
    // The check's round trip returns once the server runs: the entry is
    // closed then, and the table empties.
    EXPECT_TRUE(pollUntil([&] { return openEntries() == 0; })) << viewConnections();
    EXPECT_EQ(std::to_string(stored), rows()) << "the statement was never sent";
  }
  EXPECT_EQ(R"(["1 rows affected."])", insert()) << "the data source serves again";
  host().removeCell(timeoutPath);
}

// A data source's ".queryTimeout" bounds its statements: one that ends in
// time answers as without it; one the server runs too long is cancelled at
// the time-out; one a frozen server never answers is given up 2 s after its
// cancel. Either way the text says the statement may have run, nothing is
// sent again, the entry is closed (abandoned meanwhile when the driver has
// not returned), and the caller yields to the host all along.
TEST_P(ServerEventsSuite, QueryTimeOutCancelsAndThenGivesUpOnAStatement) {
  const std::string path = "user.prefs_odbc.datasources." + b().dataSource + ".queryTimeout";
  host().setLong(path, 1);
  setLimit(b().dataSource, 2);
  const std::string slow = b().postgres ? "insert into sw_events select 1 from pg_sleep(3)"
                                        : "insert into sw_events select sleep(3)";
  struct Case {
    const char* what;
    std::string statement;
    bool freeze;
    double atLeast, bound;  // seconds
    const char* answer;     // what the text holds
    int entries;            // entries left once the driver returned
  };
  const Case cases[] = {
      {"in time", "select 1", false, 0.0, 1.0, "[[\"1\"]]", 1},
      {"cancelled by the server", slow, false, 1.0, 1.0 + 2.0, "and was cancelled;", 0},
      {"frozen server", "select 1", true, 3.0, 1.0 + 2.0,
       "and was cancelled, without an answer from the driver; it may have run", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(R"([["1"]])", describeAndFree(execute(b(), "select 1")))
        << "a warm entry, within the validation window";
    if (c.freeze) {
      freeze(30);
      ASSERT_FALSE(HasFatalFailure());
    }
    const std::uint64_t evaluatedBefore = host().evaluatedCount();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string answer = describeAndFree(execute(b(), c.statement));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t evaluated = host().evaluatedCount() - evaluatedBefore;
    const std::string view = viewConnections();
    if (c.freeze) {
      thaw();
    }
    std::printf("%s, .queryTimeout 1, %s: answered after %.2f s, %llu evaluations: %s\n",
                b().name.c_str(), c.what, seconds, static_cast<unsigned long long>(evaluated),
                answer.c_str());
    EXPECT_GE(seconds, c.atLeast * 0.97);
    EXPECT_LE(seconds, c.bound + std::max(1.0, c.bound / 4)) << answer;
    EXPECT_NE(std::string::npos, answer.find(c.answer)) << answer;
    if (c.atLeast > 0) {
      EXPECT_NE(std::string::npos, answer.find("it may have run, and it is not sent again."))
          << answer;
      EXPECT_GE(static_cast<double>(evaluated), seconds * 10) << "the caller did not yield";
    }
    if (c.freeze) {
      EXPECT_NE(std::string::npos, view.find(" - abandoned ")) << view;
    }
    EXPECT_TRUE(pollUntil([&] { return openEntries() == c.entries; })) << viewConnections();
  }
  // The slow insert's 3 s are over (the frozen case alone took as long): it
  // was cancelled, and never sent again.
  EXPECT_EQ("0", rows()) << "the cancelled insert stored its row";
  host().removeCell(path);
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
  EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }, 30))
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

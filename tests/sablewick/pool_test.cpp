// The connection table on the real drivers: reuse, limits, waiting host
// threads, the 30-second give-up and its text, the lock failure, the procedures
// that manage the table, and PostgreSQL backends ended between statements.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calendar_text.h"
#include "error_text.h"
#include "support.h"
#include "vessory/imports.h"

namespace sablewick_test {
namespace {

class PoolTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    setLimit(sqliteBackend().dataSource, 4);
  }
  std::string connect(const std::string& ds, const std::string& user, const std::string& pw = "") {
    vessory::CallOutcome o = callText("Connect", {ds, user, pw});
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  std::string disconnect(const std::string& ds) {
    vessory::CallOutcome o = callText("Disconnect", {ds});
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  vessory::CallOutcome disconnectAll() { return callText("DisconnectAll", {}); }
};

// The listing of entries, given the data source at each position ("" free),
// with the calendar text of `when` for connected ones (its form is checked
// with fixed times by CalendarText below).
std::string listing(const std::vector<std::string>& names, std::time_t when) {
  char text[sablewick::kCalendarText];
  sablewick::formatLocalTime(when, text);
  std::string out = "CURRENT CONNECTIONS\r-------------------\r";
  for (int i = 0; i < 16; ++i) {
    const std::string name = i < static_cast<int>(names.size()) ? names[i] : "";
    out += std::to_string(i + 1) + ". ";
    out += name.empty() ? std::string("--") : name + " - " + text;
    out += "\r";
  }
  return out;
}

TEST(CalendarText, DayOfTheMonthIsRightAlignedInThreeCharacters) {
  struct Case {
    int day, weekday;
    const char* want;
  };
  const Case cases[] = {
      {1, 1, "Mon Jan  1 07:08:09 2024\n"},
      {9, 2, "Tue Jan  9 07:08:09 2024\n"},
      {10, 3, "Wed Jan 10 07:08:09 2024\n"},
      {31, 3, "Wed Jan 31 07:08:09 2024\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = c.day;
    t.tm_wday = c.weekday;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    char text[sablewick::kCalendarText];
    sablewick::formatCalendarTime(t, text);
    EXPECT_EQ(c.want, std::string(text));
  }
  for (int day = 1; day <= 31; ++day) {
    std::tm t{};
    t.tm_year = 99;
    t.tm_mon = 11;
    t.tm_mday = day;
    char text[sablewick::kCalendarText];
    sablewick::formatCalendarTime(t, text);
    const std::string s = text;
    ASSERT_EQ(25u, s.size()) << s;
    EXPECT_EQ((day < 10 ? "  " : " ") + std::to_string(day), s.substr(7, 3)) << s;
    EXPECT_EQ(" 00:00:00 1999\n", s.substr(10)) << s;
  }
}

TEST_F(PoolTest, ViewConnectionsShowsEveryEntry) {
  EXPECT_EQ(listing({}, 0), viewConnections());
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  const std::time_t after = std::time(nullptr);
  const std::string view = viewConnections();
  EXPECT_TRUE(view == listing({"SablewickTest"}, after) ||
              view == listing({"SablewickTest"}, before))
      << view;
}

TEST_F(PoolTest, ConnectReusesOneEntryForTheSameLogin) {
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  EXPECT_EQ(1, openEntries());
  vessory::CallOutcome o =
      callText("Execute", {"SablewickTest", "ann", "", "select 5", "lists", "", ""});
  EXPECT_EQ(R"([["5"]])", describeAndFree(o));
  EXPECT_EQ(1, openEntries()) << "the statement used the connection Connect opened";
  EXPECT_EQ("true", connect("SablewickTest", "bob"));
  EXPECT_EQ(2, openEntries()) << "another user never shares";
}

TEST_F(PoolTest, DataSourceNamesAreCaseSensitiveKeys) {
  setLimit("SABLEWICKTEST", 4);
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  const std::string other = connect("SABLEWICKTEST", "ann");
  // Whether the driver manager finds the data source under other letter
  // case is its business; the table never hands out the first entry for it.
  if (other == "true") {
    EXPECT_EQ(2, openEntries());
  } else {
    EXPECT_EQ(0u, other.find("{error} STATE=IM002")) << other;
    EXPECT_EQ(1, openEntries());
  }
}

TEST_F(PoolTest, DisconnectClosesIdleConnectionsOfOneDataSource) {
  EXPECT_EQ("false", disconnect("SablewickTest")) << "nothing open";
  connect("SablewickTest", "ann");
  connect("SablewickTest", "bob");
  EXPECT_EQ("true", disconnect("SablewickTest"));
  EXPECT_EQ(0, openEntries());
  EXPECT_EQ("false", disconnect("NeverConnected"));
  vessory::CallOutcome none = disconnectAll();
  EXPECT_EQ(0u, none.resultValue);
  EXPECT_EQ(4u, none.resultLength);
  connect("SablewickTest", "ann");
  connect("SablewickTest", "bob");
  connect("SablewickTest", "cid");
  vessory::CallOutcome three = disconnectAll();
  EXPECT_EQ(3u, three.resultValue);
  EXPECT_EQ(4u, three.resultLength);
  EXPECT_EQ(0, openEntries());
}

TEST_F(PoolTest, ConnectAndDSExistsRefuseAndReport) {
  struct Case {
    const char* what;
    std::string procedure;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"defined", "DSExists", {"SablewickTest"}, "true"},
      {"other letter case", "DSExists", {"sablewicktest"}, "false"},
      {"undefined", "DSExists", {"NoSuchSource"}, "false"},
      {"name of 52",
       "DSExists",
       {std::string(52, 'n')},
       "{error} The data source name is longer than 51 characters."},
      {"password of 52",
       "Connect",
       {"SablewickTest", "ann", std::string(52, 'p')},
       "{error} The password is longer than 51 characters."},
      {"undefined source",
       "Connect",
       {"NoSuchSource", "ann", ""},
       "{error} STATE=IM002, CODE=0, MSG=[unixODBC][Driver Manager]Data source name not found "
       "and no default driver specified\n"},
  };
  setLimit("NoSuchSource", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vessory::CallOutcome o = callText(c.procedure, c.args);
    EXPECT_EQ(c.want, vessory::resultText(o));
    vessory::disposeResult(o);
  }
  EXPECT_EQ(0, openEntries());
}

TEST_F(PoolTest, MissingLimitIsReportedAtOnce) {
  host().removeCell("user.prefs_odbc.datasources.SablewickTest.maxConnections");
  EXPECT_EQ(
      "{error} No connection limit is set for the data source SablewickTest "
      "(user.prefs_odbc.datasources.SablewickTest.maxConnections).",
      connect("SablewickTest", "ann"));
  EXPECT_EQ(0u, host().yieldCount()) << "no waiting for a limit that is not there";
}

TEST_F(PoolTest, LockFailureIsTheOnlyItem) {
  host().faults().failEverySemaphoreLock = true;
  vessory::CallOutcome o = execute(sqliteBackend(), "select 1");
  EXPECT_EQ(std::string("[\"") + kLockFailure + "\"]", describeAndFree(o));
  EXPECT_EQ(kLockFailure, connect("SablewickTest", "ann"));
  EXPECT_EQ("false", disconnect("SablewickTest"));
  host().faults().failEverySemaphoreLock = false;
  EXPECT_EQ(0, openEntries());
}

// The library's wait clock, replaced: each reading is one second later
// than the one before, so thirty seconds of waiting pass in thirty passes.
std::atomic<ULONGLONG> fakeTicks{0};
std::atomic<int> tickReads{0};
ULONGLONG WINAPI oneSecondPerReading() {
  ++tickReads;
  return fakeTicks += 1000;
}

TEST_F(PoolTest, FullTableMakesTheCallerWaitThirtySecondsThenGiveUpWithAnErrorText) {
  setLimit("SablewickTest", 20);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ("true", connect("SablewickTest", "user" + std::to_string(i)));
  host().clearEvaluated();
  const std::uint32_t yields = host().yieldCount();
  vessory::ImportReplacement clock(library().module(), "kernel32.dll", "GetTickCount64",
                                   reinterpret_cast<void*>(&oneSecondPerReading));
  ASSERT_TRUE(clock) << "sablewick.dll reads its wait clock with GetTickCount64";
  tickReads = 0;
  vessory::CallOutcome o =
      callText("Execute", {"SablewickTest", "newcomer", "", "select 1", "lists", "", ""});
  EXPECT_EQ(
      "[\"{error} No connection to the data source SablewickTest became free within 30 "
      "seconds.\"]",
      describeAndFree(o))
      << "the wait is told apart from \"no rows\"";
  // One reading after each pass: the first starts the wait, and the pass
  // after which 30 seconds have passed ends it.
  EXPECT_EQ(31, tickReads.load());
  EXPECT_EQ(31u, host().yieldCount() - yields) << "every pass yields to the host";
  for (const std::string& s : host().evaluated()) {
    if (s == "sys.systemTask()") continue;
    EXPECT_TRUE(s == "semaphores.lock(\"odbcConn\",1800)" || s == "semaphores.unlock(\"odbcConn\")")
        << s;
  }
  EXPECT_EQ(16, openEntries());
}

// The fixed cost of a call: a caller that finds an idle connection reads no
// wait clock and the calendar once, for the entry's last use.
TEST_F(PoolTest, ACallerServedAtOnceReadsTheClockOnce) {
  ASSERT_EQ("[[\"1\"]]", describeAndFree(execute(sqliteBackend(), "select 1")));
  vessory::ImportReplacement clock(library().module(), "kernel32.dll", "GetTickCount64",
                                   reinterpret_cast<void*>(&oneSecondPerReading));
  FrozenCalendar calendar(library().module());  // not moved on: only counted
  ASSERT_TRUE(calendar);
  tickReads = 0;
  EXPECT_EQ("[[\"1\"]]", describeAndFree(execute(sqliteBackend(), "select 1")));
  EXPECT_EQ(0, tickReads.load());
  EXPECT_EQ(1, calendar.reads());
}

// ---- PostgreSQL: threads, limits and lost connections

class PostgresPoolTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    const std::string why = postgresUnavailable();
    if (!why.empty()) return missingServer("postgres", why);
  }
  const Backend& pg() { return postgresBackend(); }
  std::string pgQuery(const std::string& sql, const std::string& form = "lists") {
    return describeAndFree(execute(pg(), sql, form));
  }
  // A connection of the test's own, outside the library.
  std::string rawStatement(const std::string& sql) {
    return sablewick_test::rawStatement(pg(), sql);
  }
  // The backend process of the pooled connection.
  std::string pooledBackend() {
    vessory::CallOutcome o = callText("ReturnText", {"VessoryPg", pg().user(), pg().password(),
                                                     "select pg_backend_pid()", "", "", ""});
    std::string pid = vessory::resultText(o);
    vessory::disposeResult(o);
    return pid;
  }
};

// A backend ended while its entry sat idle: past the validation window the
// entry is found dead by its round trip and replaced before the statement
// goes anywhere; within it the statement meets the dead link, which is
// reported (the statement may have reached the server) and never resent.
TEST_F(PostgresPoolTest, EndedBackendIsReplacedPastTheWindowAndReportedWithinIt) {
  setLimit("VessoryPg", 1);
  IdleClock idle(library().module());
  ASSERT_TRUE(idle);
  struct Case {
    const char* what;
    bool kill9;
    bool pastWindow;
  };
  const Case cases[] = {{"pg_terminate_backend", false, true},
                        {"kill -9", true, true},
                        {"pg_terminate_backend within the window", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pid = pooledBackend();
    ASSERT_FALSE(pid.empty());
    if (c.kill9) {
      // A Unix program started through Wine: the server's own process.
      const std::string command = "/bin/kill -9 " + pid;
      STARTUPINFOA si = {};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      std::string line = command;
      ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi))
          << GetLastError();
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      // The server restarts its backends after a killed one.
      ASSERT_TRUE(pollUntil([&] {
        return rawStatement("select count(*) from pg_stat_activity where pid = " + pid) == "0";
      }));
    } else {
      ASSERT_EQ("1", rawStatement("select pg_terminate_backend(" + pid + ")::int"));
    }
    if (c.pastWindow) {
      idle.advance(kBeyondValidationWindow);
      EXPECT_EQ(R"([["7"]])", pgQuery("select 7")) << "sent only to a live connection";
      EXPECT_NE(pid, pooledBackend());
      EXPECT_EQ(1, openEntries());
    } else {
      const std::string got = pgQuery("select 7");
      EXPECT_EQ(0u, got.find("[\"{error} STATE=")) << got;
      EXPECT_NE(std::string::npos, got.find(sablewick::kLostAfterSending)) << got;
      EXPECT_EQ(0, openEntries()) << "the dead entry was closed";
      EXPECT_EQ(R"([["8"]])", pgQuery("select 8"));
    }
  }
}

// The statement of a host whose unlock after the acquisition (the pool's
// entry is the caller's from then on) lets the test act in that window, on
// the same thread as a script of the host could: the entry is reserved, its
// connection not yet opened.
const HostServices* gRealServices = nullptr;
std::function<void()> gInWindow;
HostBool HOSTAPI evaluateActingAfterUnlock(const char* text, std::uint32_t length,
                                           HostValue* result) {
  const HostBool ran = gRealServices->evaluateScript(text, length, result);
  if (gInWindow && std::string(text, length) == "semaphores.unlock(\"odbcConn\")")
    std::exchange(gInWindow, nullptr)();
  return ran;
}

TEST_F(PostgresPoolTest, SecondThreadWaitsForTheOnlyConnection) {
  setLimit("VessoryPg", 1);
  std::thread waiter;
  std::string second;
  bool yielded = false;
  std::string disconnected;
  gRealServices = services();
  gInWindow = [&] {
    disconnected = disconnect("VessoryPg");
    const std::uint32_t yields = host().yieldCount();
    waiter = std::thread([&] { second = pgQuery("select 2"); });
    yielded = pollUntil([&] { return host().yieldCount() > yields; });
  };
  HostServices window = *services();
  window.evaluateScript = evaluateActingAfterUnlock;
  DirectCall call({"VessoryPg", pg().user(), pg().password(), "select 1", "lists", "", ""});
  EXPECT_TRUE(call.run("Execute", &window));
  const std::string first = host().describe(HostValue{kTypeList, call.block.resultValue});
  host().dispose(HostValue{kTypeList, call.block.resultValue});
  ASSERT_TRUE(waiter.joinable()) << "the window never came";
  waiter.join();
  EXPECT_EQ("false", disconnected) << "an entry being connected is never closed";
  EXPECT_TRUE(yielded) << "the waiter yielded while it waited";
  EXPECT_EQ(R"([["1"]])", first);
  EXPECT_EQ(R"([["2"]])", second);
  EXPECT_EQ(1, openEntries());
}

TEST_F(PostgresPoolTest, FourThreadsShareFourConnections) {
  setLimit("VessoryPg", 4);
  std::atomic<int> wrong{0};
  std::vector<std::set<std::string>> backends(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        vessory::CallOutcome o =
            callText("Execute", {"VessoryPg", pg().user(), pg().password(),
                                 "select pg_backend_pid(), '" + tag + "'", "lists", "", ""});
        const auto rows = vessory::resultItems(o);
        if (rows.size() != 1) {
          ++wrong;
        } else {
          const auto cells = host().itemsOf(rows[0].value.contents);
          if (cells.size() != 2 || host().bytesOf(cells[1].value.contents) != tag)
            ++wrong;
          else
            backends[t].insert(host().bytesOf(cells[0].value.contents));
        }
        vessory::disposeResult(o);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  std::set<std::string> all;
  for (const auto& s : backends) all.insert(s.begin(), s.end());
  EXPECT_LE(all.size(), 4u) << "never more than .maxConnections connections";
  EXPECT_LE(openEntries(), 4);
}

// Load with a hostile server: eight threads send 500 statements each
// through four pooled connections while another client terminates one of
// the pool's backends every 10 to 400 ms. Every statement comes back with
// its own row, or, when its backend was ended under it, with the report
// that the link broke after sending (never another's row, never twice), and
// the next statement finds a working connection.
TEST_F(PostgresPoolTest, EveryStatementOfEightLoadedThreadsSurvivesTerminatedBackends) {
  constexpr int kThreads = 8, kStatements = 500;
  setLimit("VessoryPg", 4);
  std::atomic<bool> done{false};
  std::atomic<int> terminated{0};
  std::thread killer([&] {
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> pause(10, 400);
    while (!done) {
      Sleep(pause(random));
      const std::string ended = rawStatement(
          "select count(pg_terminate_backend(pid))::int from (select pid from pg_stat_activity "
          "where usename = 'vessory' and pid <> pg_backend_pid() and backend_type = 'client "
          "backend' order by random() limit 1) s");
      if (ended == "1") ++terminated;
    }
  });
  std::mutex mutex;
  std::vector<std::string> wrong;  // what came back instead of a statement's own row
  std::atomic<int> reported{0};    // statements whose backend was ended under them
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStatements; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        const std::string got = pgQuery("select '" + tag + "'");
        if (got.find(sablewick::kLostAfterSending) != std::string::npos &&
            got.find(tag) == std::string::npos) {
          ++reported;
        } else if (got != "[[\"" + tag + "\"]]") {
          std::lock_guard<std::mutex> lock(mutex);
          wrong.push_back(tag + ": " + got);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  killer.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kThreads * kStatements
                             << " statements lost their row, the first: " << wrong.front();
  EXPECT_GT(terminated.load(), 0) << "no backend was terminated: the load proved nothing";
  EXPECT_LE(openEntries(), 4) << "never more than .maxConnections connections";
  std::printf("%d statements, %d backends terminated, %d statements told their link broke\n",
              kThreads * kStatements, terminated.load(), reported.load());
}

}  // namespace
}  // namespace sablewick_test

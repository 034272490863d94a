// The connection table on PostgreSQL: threads, limits and lost connections
// (backends ended between statements and under load).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error_text.h"
#include "pool_fixture.h"

namespace sablewick_test {
namespace {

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

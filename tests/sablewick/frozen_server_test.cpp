// Every wait bounded against a server that stops answering (SIGSTOP of the
// whole server): the check of an idle entry, the connect after it, and a
// statement under ".queryTimeout"; the caller yields to the host all along,
// and what the library gave up on is listed as abandoned until the driver
// returns, then closed.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "server_events_fixture.h"
#include "support.h"

namespace sablewick_test {
namespace {

class FrozenServerSuite : public ServerEventsSuite {};

// The server frozen (SIGSTOP) behind an idle pooled entry: the entry's check
// is given up after 3 s and the entry abandoned (listed, counted towards the
// limit); with room under the limit a new connect is tried, which gives up
// after the login time-out and 1 s more. That is the caller's worst case,
// and the caller yields to the host all along. Thawed, the abandoned entry
// is closed once its round trip returns, and the data source serves again.
TEST_P(FrozenServerSuite, AFrozenServerHoldsACallerForTheCheckAndTheLoginAtMost) {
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
TEST_P(FrozenServerSuite, QueryTimeOutCancelsAndThenGivesUpOnAStatement) {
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

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServerSuite,
                         ::testing::Values(postgresBackend(), mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

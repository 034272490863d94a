// Connections the server ends, on the two server backends: a pooled
// connection that the server closed while it sat idle, killed or lost in a
// restart is found dead before use (or, on MariaDB, at the prepare, which
// runs nothing) and replaced by a fresh one, so that the call succeeds and
// no dead entry stays in the table; a value over the server's packet limit
// is sent once and its failure reported.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "error_text.h"
#include "support.h"

namespace sablewick_test {
namespace {

class LostConnectionSuite : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    table_ = "sw_lost";
    run(b(), "drop table if exists " + table_);
    run(b(), "create table " + table_ + " (id integer, v " + b().blobType() + ")");
  }
  std::string returnText(const std::string& sql) {
    vessory::CallOutcome o =
        callText("ReturnText", {b().dataSource, b().user(), b().password(), sql, "", "", ""});
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  // The server's number of the pooled connection's session.
  std::string session() {
    return returnText(b().postgres ? "select pg_backend_pid()" : "select connection_id()");
  }
  std::string insertBlob(const std::string& sql, const std::vector<std::string>& values) {
    std::vector<HostValue> items;
    for (const std::string& v : values) items.push_back(host().data("????", v));
    return sablewick_test::insertBlob(b(), sql, items);
  }
  std::string rawStatement(const std::string& sql) {
    return sablewick_test::rawStatement(b(), sql);
  }
  std::string rows() { return rawStatement("select count(*) from " + table_); }
  // Whether the server still has the session of that number.
  bool sessionGone(const std::string& id) {
    return rawStatement(b().postgres
                            ? "select count(*) from pg_stat_activity where pid = " + id
                            : "select count(*) from information_schema.processlist where id = " +
                                  id) == "0";
  }
  std::string table_;
};

TEST_P(LostConnectionSuite, ConnectionsTheServerEndedWhileIdleAreReplacedInEveryProcedure) {
  // PostgreSQL's idle_session_timeout and MariaDB's wait_timeout, set for the
  // pooled session only.
  const std::string shortIdle =
      b().postgres ? "set idle_session_timeout = 1000" : "set session wait_timeout = 1";
  struct Case {
    const char* procedure;
    std::string want;
  };
  const Case cases[] = {
      {"Execute", "[[\"7\"]]"}, {"ReturnText", "7"}, {"InsertBlob", "Operation successful."}};
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    const std::string before = session();
    run(b(), shortIdle);
    // The server ends the session after a second of idleness (MariaDB's
    // floor), longer than the library's validation window.
    ASSERT_TRUE(pollUntil([&] { return sessionGone(before); }));
    std::string got;
    if (std::string(c.procedure) == "Execute") {
      got = describeAndFree(execute(b(), "select 7"));
    } else if (std::string(c.procedure) == "ReturnText") {
      got = returnText("select 7");
    } else {
      got = insertBlob("insert into " + table_ + " values (1, ?)", {"idle"});
      ++stored;
    }
    EXPECT_EQ(c.want, got);
    EXPECT_EQ(1, openEntries()) << "the dead connection was closed, the fresh one pooled";
    EXPECT_NE(before, session()) << "a fresh connection";
  }
  EXPECT_EQ(std::to_string(stored), rows());
  if (b().mariadb) {  // its driver asks the server whether a connection lives
    const std::string before = session();
    run(b(), shortIdle);
    ASSERT_TRUE(pollUntil([&] { return sessionGone(before); }));
    vessory::CallOutcome o = callText("Connect", {b().dataSource, b().user(), b().password()});
    EXPECT_EQ("true", vessory::resultText(o)) << "Connect answers for a connection that works";
    vessory::disposeResult(o);
    EXPECT_EQ(1, openEntries());
    EXPECT_EQ("2", rawStatement("select count(*) from information_schema.processlist"))
        << "the pooled connection is a live one on the server (and this one)";
    EXPECT_NE(before, session());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, LostConnectionSuite,
                         ::testing::Values(postgresBackend(), mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

// MariaDB prepares on the server, so InsertBlob meets a dead connection at
// SQLPrepare: nothing can have run, and the statement goes to a fresh one.
class MariaLostTest : public LostConnectionSuite {};

TEST_P(MariaLostTest, InsertBlobAfterAKilledConnectionOrARestartStoresTheRowOnce) {
  const std::string insert = "insert into " + table_ + " values (2, ?)";
  ASSERT_EQ("Operation successful.", insertBlob(insert, {std::string("a\0b", 3)}));
  const std::string id = session();
  ASSERT_EQ("", rawStatement("kill " + id));
  EXPECT_EQ("Operation successful.", insertBlob(insert, {"after kill"}));
  EXPECT_EQ("2", rows()) << "stored once";
  EXPECT_EQ(1, openEntries());

  // The server's own script restarts it, on the port it runs on now.
  ASSERT_EQ("", serverScript(b(), "restart"));
  EXPECT_EQ("Operation successful.", insertBlob(insert, {"after restart"}));
  EXPECT_EQ("3", rows()) << "stored once";
  EXPECT_EQ(1, openEntries());
}

TEST_P(MariaLostTest, APacketOverTheServersLimitIsSentOnceWithTheDriversText) {
  const std::string limit = rawStatement("select @@max_allowed_packet");
  ASSERT_FALSE(limit.empty());
  const std::string big(std::stoul(limit) + 1024, 'p');
  // Every attempt after a lost link would log in anew: the server's count of
  // logins tells how often the value was sent.
  RawConnection counter(b());
  const std::string logins =
      "select variable_value from information_schema.global_status "
      "where variable_name = 'CONNECTIONS'";
  const std::string before = counter.query(logins);
  const std::string text = insertBlob("insert into " + table_ + " values (3, ?)", {big});
  EXPECT_EQ(before, counter.query(logins)) << "sent once, on the pooled connection";
  EXPECT_EQ(0u, text.find("{error} STATE=")) << text;
  EXPECT_EQ(std::string::npos, text.find("S1010")) << "the failing call's own text: " << text;
  EXPECT_EQ("0", rows());
  EXPECT_EQ("Operation successful.", insertBlob("insert into " + table_ + " values (4, ?)", {"x"}));
  EXPECT_EQ("[[\"1\"]]", describeAndFree(execute(b(), "select count(*) from " + table_)));
  EXPECT_EQ(1, openEntries());
}

INSTANTIATE_TEST_SUITE_P(Servers, MariaLostTest, ::testing::Values(mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

namespace sablewick_test {
namespace {
// A session ended by the server's own tools while InsertBlob's value is on
// its way: the failure is reported, the row is stored at most once, and the
// lost connection leaves the table.
TEST_P(LostConnectionSuite, InsertBlobWhoseSessionIsEndedMidValueRunsAtMostOnce) {
  const std::string id = session();
  ASSERT_FALSE(id.empty());
  const std::string active =
      b().postgres ? "select count(*) from pg_stat_activity where state = 'active' and pid = " + id
                   : "select count(*) from information_schema.processlist where command <> "
                     "'Sleep' and id = " +
                         id;
  std::atomic<bool> ended{false};
  std::thread killer([&] {
    pollUntil([&] { return rawStatement(active) == "1"; }, std::chrono::seconds(30));
    rawStatement(b().postgres ? "select pg_terminate_backend(" + id + ")::int" : "kill " + id);
    ended = true;
  });
  const std::string text =
      insertBlob("insert into " + table_ + " values (5, ?)", {std::string(12 * 1024 * 1024, 'b')});
  killer.join();
  std::printf("%s, session ended mid-value: %s\n", b().name.c_str(), text.substr(0, 300).c_str());
  EXPECT_TRUE(ended);
  const std::string stored = rows();
  EXPECT_TRUE(stored == "0" || stored == "1") << stored;
  const bool succeeded = text == "Operation successful.";
  if (!succeeded) {
    EXPECT_EQ(0u, text.find("{error} STATE=")) << text;
    EXPECT_NE(std::string::npos, text.find(sablewick::kLostAfterSending)) << text;
  }
  EXPECT_EQ(succeeded ? 1 : 0, openEntries()) << "a lost connection leaves the table";
}
}  // namespace
}  // namespace sablewick_test

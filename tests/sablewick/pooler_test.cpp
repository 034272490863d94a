// sablewick behind a pooler that lends one server connection to many clients
// (the project's PgBouncer): in transaction mode a server connection is a
// client's only for one transaction, so anything a statement leaves on the
// server connection outside a transaction (a prepared statement above all)
// may meet another client's statements. Every value must be stored under its
// own statement, and no call may fail for a statement the pooler moved.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace sablewick_test {
namespace {

class PoolerSuite : public BackendTest {};

// Two threads (two pool entries, so two clients of the pooler) insert
// binary values of their own length under their own note, and read back a
// tag of their own, 96 calls each, three times: every answer is a success
// with the caller's own row, and the server holds exactly each thread's
// (note, length) pairs. Against a driver that prepares on one server
// connection and executes on another, values crossed to the other note and
// calls failed with 26000 (no such prepared statement) or 42P05 (it exists).
TEST_P(PoolerSuite, EveryValueOfTwoThreadsIsStoredUnderItsOwnStatement) {
  constexpr int kRounds = 3, kCalls = 96;
  run(b(), "drop table if exists sw_pooled_values");
  run(b(), "create table sw_pooled_values (note text, value bytea)");
  std::mutex mutex;
  std::vector<std::string> wrong;  // answers other than the call's own success
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (const char* note : {"A", "B"}) {
      threads.emplace_back([&, note] {
        const std::size_t length = note[0] == 'A' ? 1000 : 2000;
        auto keep = [&](const std::string& what, const std::string& got) {
          std::lock_guard<std::mutex> lock(mutex);
          wrong.push_back(what + ": " + got);
        };
        for (int i = 0; i < kCalls; ++i) {
          const std::string value(length, static_cast<char>('a' + i % 26));
          const std::string stored = insertBlob(
              b(), std::string("insert into sw_pooled_values values ('") + note + "', ?)",
              {host().data("????", value)});
          if (stored != "Operation successful.") keep("InsertBlob", stored);
          const std::string tag =
              std::string(note) + std::to_string(round) + "-" + std::to_string(i);
          const std::string read = describeAndFree(execute(b(), "select '" + tag + "'"));
          if (read != "[[\"" + tag + "\"]]") keep("Execute", read);
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::string failures;
  int missingOrDuplicate = 0;
  for (const std::string& w : wrong) {
    if (w.find("26000") != std::string::npos || w.find("42P05") != std::string::npos)
      ++missingOrDuplicate;
    if (failures.size() < 2000) failures += w + "\n";
  }
  EXPECT_EQ(0, missingOrDuplicate) << "calls failed for a prepared statement the pooler moved";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers were not the call's own:\n" << failures;
  // Counted by the server itself, on a connection of the test's own.
  EXPECT_EQ("A:1000:288 B:2000:288",
            rawStatement(postgresBackend(),
                         "select string_agg(note || ':' || n || ':' || c, ' ' order by note, n) "
                         "from (select note, length(value) n, count(*) c from sw_pooled_values "
                         "group by note, length(value)) s"))
      << "a value was stored under another caller's statement, lost, or stored twice";
  run(b(), "drop table sw_pooled_values");
}

INSTANTIATE_TEST_SUITE_P(Poolers, PoolerSuite,
                         ::testing::Values(pgbouncerBackend(), pgbouncerSessionBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

// InsertBlob on the three backends (SQLite, PostgreSQL, MariaDB), and the
// connection cleaner on the real SQLite driver, its trimming and recycling
// aged by a calendar the test moves on (the descriptor resource is checked
// with the other libraries' in the host's tests).
#include <windows.h>

#include <algorithm>
#include <string>

#include "owners/kernel.h"
#include "support.h"

namespace sablewick_test {
namespace {

// Parameterised by backend: each TEST_P below runs once for each value in the
// INSTANTIATE_TEST_SUITE_P list.
class InsertBlobSuite : public BackendTest {};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would index before the digits. 0xAB
  // gives index 10, then 11: "ab".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_P(InsertBlobSuite, ValuesArriveWholeInMarkerOrder) {
  const Backend& b = GetParam();
  // A table left by an earlier run would add rows with the same ids, and the selects by id would
  // then return more than one row.
  run(b, "drop table if exists sw_blobs");
  run(b, "create table sw_blobs (id integer, a " + b.blobType() + ", c " + b.blobType() + ")");
  std::string big(3 << 20, '\0');
  // Starts 0, 16, 32, 49, so the value holds NUL bytes and bytes above 127 that a text conversion
  // would damage. The largest product is about 412 million and fits in 32 bits.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  struct Case {
    const char* what;
    std::string first, second;
  };
  const Case cases[] = {
      {"two values, tags not stored", std::string("ab\0c", 4), "xyz"},
      {"a tag alone stores an empty value", "", "z"},
      {"several megabytes", "q", big},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    // The id is part of the statement text, so the two markers belong to columns a and c and take
    // the list's items in that order.
    EXPECT_EQ("Operation successful.",
              insertBlob(b, "insert into sw_blobs values (" + std::to_string(id) + ", ?, ?)",
                         {host().data("????", c.first), host().data("TAGS", c.second)}));
    // Expressions without a declared type come back bounded (255 characters
    // from SQLite), so long values are compared by length and samples.
    const std::size_t n = c.second.size();
    // SQL counts characters from 1. For "xyz" n is 3 and mid is 2, so the second sample is "yz";
    // for "z" mid is 1 and both samples are the same.
    const std::size_t mid = n / 2 + 1;
    // The hexadecimal text is lowered for the backends that give capitals, to match hex() above.
    // Sixteen bytes make 32 characters, well within the bound on untyped expressions.
    auto sample = [&](std::size_t from) {
      return b.postgres ? "encode(substring(c from " + std::to_string(from) + " for 16), 'hex')"
                        : "lower(hex(substr(c, " + std::to_string(from) + ", 16)))";
    };
    // "|" follows each column, the last one too, and rows get no separator.
    vessory::CallOutcome q = callText(
        "ReturnText", {b.dataSource, b.user(), b.password(),
                       "select " + b.hexOf("a") + ", length(a), length(c), " + sample(1) + ", " +
                           sample(mid) + " from sw_blobs where id = " + std::to_string(id),
                       "", "|", ""});
    const std::string got = vessory::resultText(q);
    vessory::disposeResult(q);
    // In the first case this is "61620063|4|3|78797a|797a|". The tags appear nowhere, and the NUL
    // inside "ab\0c" counts as one of its 4 bytes.
    const std::string want = hex(c.first) + "|" + std::to_string(c.first.size()) + "|" +
                             std::to_string(n) + "|" + hex(c.second.substr(0, 16)) + "|" +
                             hex(c.second.substr(mid - 1, 16)) + "|";
    EXPECT_EQ(want, got);
  }
}

TEST_P(InsertBlobSuite, AListOtherThanTheMarkersIsRefusedAndNothingIsStored) {
  const Backend& b = GetParam();
  run(b, "drop table if exists sw_blob_count");
  run(b, "create table sw_blob_count (id integer, a " + b.blobType() + ")");
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> values;
    const char* want;
  };
  const Case cases[] = {
      {"more values than markers",
       "insert into sw_blob_count values (1, ?)",
       {"x", "y"},
       "{error} The statement has 1 parameter markers; the list holds 2 values."},
      {"fewer values than markers",
       "insert into sw_blob_count values (?, ?)",
       {"x"},
       "{error} The statement has 2 parameter markers; the list holds 1 values."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HostValue> items;
    for (const std::string& v : c.values) items.push_back(host().data("????", v));
    EXPECT_EQ(c.want, insertBlob(b, c.sql, items));
  }
  // Checked after both cases, so a row stored by either refused statement would show here.
  EXPECT_EQ(R"([["0"]])", describeAndFree(execute(b, "select count(*) from sw_blob_count")));
}

INSTANTIATE_TEST_SUITE_P(Backends, InsertBlobSuite,
                         ::testing::Values(sqliteBackend(), postgresBackend(), mariadbBackend(),
                                           pgbouncerBackend()),
                         [](const auto& info) { return info.param.name; });

// ---- the cleaner; idle and age are whole seconds of the library's calendar,
// which the cases move on instead of waiting.

class CleanerTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    ASSERT_TRUE(calendar) << "sablewick.dll reads its calendar with GetSystemTimeAsFileTime";
    settings(20, 1, 0, -1);
  }
  FrozenCalendar calendar{library().module()};
  void settings(int max, int min, int timeout, int recycle) {
    const std::string p = "user.prefs_odbc.datasources.SablewickTest";
    host().setLong(p + ".maxConnections", max);
    host().setLong(p + ".minConnections", min);
    host().setLong(p + ".timeout", timeout);
    host().setLong(p + ".recycleTime", recycle);
  }
  void connectAs(const std::string& user) {
    vessory::CallOutcome o = callText("Connect", {"SablewickTest", user, ""});
    EXPECT_EQ("true", vessory::resultText(o));
    vessory::disposeResult(o);
  }
  std::string clean() {
    vessory::CallOutcome o = library().call("ConnectionCleaner", {});
    EXPECT_CLEAN(o);
    if (!o.ok()) return "false";
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  // The positions (1 to 16) holding a connection.
  std::string positions() {
    const std::string view = viewConnections();
    std::string out;
    for (int i = 1; i <= 16; ++i)
      if (view.find("\r" + std::to_string(i) + ". SablewickTest - ") != std::string::npos)
        out += std::to_string(i) + " ";
    return out;
  }
};

TEST_F(CleanerTest, TrimsIdleConnectionsDownToTheMinimumLowestFirst) {
  settings(20, 1, 1, -1);
  connectAs("a");
  connectAs("b");
  connectAs("c");
  calendar.advance(1);
  EXPECT_EQ("true", clean());
  EXPECT_EQ("1 2 3 ", positions()) << "idle exactly as long as the timeout: none closed";
  calendar.advance(1);
  EXPECT_EQ("true", clean());
  EXPECT_EQ("3 ", positions()) << "the two lowest closed, the minimum kept; -1 never recycles";
}

// A preference item names a data source in a buffer of 80 bytes: one of 79
// characters is trimmed (its pass takes the pool's lock once), a longer one
// is skipped, never copied past the buffer.
TEST_F(CleanerTest, PreferenceItemsLongerThan79CharactersAreSkipped) {
  const std::string prefix = "user.prefs_odbc.datasources.";
  const std::size_t items = host().tableItems("user.prefs_odbc.datasources").size();
  for (const std::size_t length : {79u, 80u, 81u, 119u, 200u}) {
    SCOPED_TRACE("an item of " + std::to_string(length) + " characters");
    const std::string item = prefix + std::string(length, 'n');
    host().setLong(item + ".minConnections", 0);
    host().setLong(item + ".timeout", 0);
    host().clearEvaluated();
    EXPECT_EQ("true", clean());
    const std::vector<std::string> evaluated = host().evaluated();
    const auto passes = std::count(evaluated.begin(), evaluated.end(),
                                   std::string("semaphores.lock(\"odbcConn\",300)"));
    EXPECT_EQ(static_cast<std::ptrdiff_t>(items + (length <= 79 ? 1 : 0)), passes);
    host().removeCell(item);
  }
}

TEST_F(CleanerTest, RecyclingMovesAnOldConnectionToTheLowestFreeEntry) {
  // An idle limit of 1000 seconds rules out trimming, so a move seen below can come only from
  // recycling, which is due past an age of 0 seconds.
  settings(20, 0, 1000, 0);
  connectAs("a");
  connectAs("b");
  calendar.advance(2);
  EXPECT_EQ("true", clean());
  EXPECT_EQ("1 3 ", positions()) << "entry 1 reopened in 3, then entry 2 in the freed 1";
  vessory::CallOutcome o =
      callText("Execute", {"SablewickTest", "a", "", "select 4", "lists", "", ""});
  EXPECT_EQ(R"([["4"]])", describeAndFree(o)) << "the recycled connection works";
  // Still two after the statement: it ran on user a's recycled connection and opened no third one.
  EXPECT_EQ(2, openEntries());
}

TEST_F(CleanerTest, AFullTablePostponesRecycling) {
  // The maximum of 20 is above the 16 entries of the table, so it is the table that runs out.
  // Recycling needs a free entry to reopen into.
  settings(20, 0, 1000, 0);
  for (int i = 0; i < 16; ++i) connectAs("u" + std::to_string(i));
  calendar.advance(2);
  EXPECT_EQ("true", clean());
  EXPECT_EQ(16, openEntries());
}

// A host whose unlock that ends the recycling's reservation (the cleaner's
// last host call before it reopens the connection outside the semaphore)
// runs a Connect of another user in exactly that window, on the same thread
// as a script of the host could. The unlocks before it end the trimming
// passes, one per data source of the preferences.
const HostServices* gRealServices = nullptr;
std::string gConnectInWindow;
// Counts down in the callback. It is a global because a plain function pointer in the services
// table can carry no state of its own.
std::size_t gUnlocksBeforeWindow = 0;
HostBool HOSTAPI evaluateConnectingAfterUnlock(const char* text, std::uint32_t length,
                                               HostValue* result) {
  // The real unlock runs first, so the semaphore is already free when the Connect below asks for
  // it.
  const HostBool ran = gRealServices->evaluateScript(text, length, result);
  // The count falls only on a matching unlock. From 1, the first unlock sees 1 and the second sees
  // 0 and opens the window. The counter then wraps to its largest value, so later unlocks do not
  // open it again.
  if (std::string(text, length) == "semaphores.unlock(\"odbcConn\")" &&
      gUnlocksBeforeWindow-- == 0) {
    // The waiter's second pass fails its lock: no 30-second wait here.
    vessory::Host::instance().faults().failSemaphoreLockAt = 2;
    vessory::CallOutcome o =
        library().call("Connect", {vessory::Argument::Text("SablewickTest"),
                                   vessory::Argument::Text("b"), vessory::Argument::Text("")});
    gConnectInWindow = vessory::resultText(o);
    vessory::disposeResult(o);
  }
  return ran;
}

TEST_F(CleanerTest, AConnectionBeingReopenedCountsTowardsTheLimit) {
  settings(1, 0, 1000, 0);
  connectAs("a");
  calendar.advance(2);
  gRealServices = services();
  gConnectInWindow.clear();
  // One unlock per data source is let pass, so the next one is the one that ends the reservation.
  // A change in the cleaner's locking has to be followed here.
  gUnlocksBeforeWindow = host().tableItems("user.prefs_odbc.datasources").size();
  // A copy, so the host's own table stays as it is. It must live until the cleaner returns.
  HostServices window = *services();
  window.evaluateScript = evaluateConnectingAfterUnlock;
  using Procedure = std::uint32_t(__stdcall*)(ProcCallBlock*, const HostServices*);
  // The export is called directly because the changed services table has to be handed to it.
  const auto cleaner = owners::exportOf<Procedure>(library().module(), "ConnectionCleaner");
  ASSERT_NE(nullptr, cleaner);
  ProcCallBlock block{};
  EXPECT_EQ(1u, cleaner(&block, &window) & 0xFF);
  host().disposeHandle(block.resultValue);
  EXPECT_NE("true", gConnectInWindow) << "a second connection beyond .maxConnections 1";
  EXPECT_EQ(kLockFailure, gConnectInWindow) << "it waited instead, until its lock failed";
  // Entry 1 was still taken when the free entry was chosen, so the connection moved to 2 and 1 was
  // emptied.
  EXPECT_EQ("2 ", positions()) << "the recycled connection alone, in the lowest free entry";
}

TEST_F(CleanerTest, LockFailureReturnsFalseWithoutResult) {
  connectAs("a");
  host().faults().failEverySemaphoreLock = true;
  vessory::CallOutcome o = library().call("ConnectionCleaner", {});
  EXPECT_CLEAN(o);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(0u, o.resultValue);
  EXPECT_EQ("Error attempting to lock odbcConn semaphore", o.errorText);
  // Switched off before the entries are counted. One entry left shows that the cleaner changed
  // nothing without the lock.
  host().faults().failEverySemaphoreLock = false;
  EXPECT_EQ(1, openEntries());
}

}  // namespace
}  // namespace sablewick_test

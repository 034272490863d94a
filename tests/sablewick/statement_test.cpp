// The statement behaviour suite: the same cases on the embedded SQLite data
// source, on PostgreSQL and on MariaDB, through the real sablewick.dll and the real drivers.
#include <string>

#include "support.h"

namespace sablewick_test {
namespace {

// Runs SQL through the library's Execute and ReturnText calls and compares what comes back,
// usually as a one-line description, with literal text that must be the same on every backend.
// Cases build their tables with run, then read them through query, returnText or a raw result when
// exact bytes matter. BackendTest::SetUp first checks that a server backend is reachable and
// limits the data source to four connections, which the cases that count pool entries build on.
class StatementSuite : public BackendTest {
 protected:
  // A fresh table of the suite's own.
  void table(const std::string& name, const std::string& columns) {
    // Cases do not drop their tables at the end, so one left by an earlier run has to go first or
    // the create would fail.
    run(b(), "drop table if exists " + name);
    run(b(), "create table " + name + " (" + columns + ")");
  }
  std::string query(const std::string& sql, const std::string& form = "lists",
                    const std::string& cs = "", const std::string& rs = "") {
    return describeAndFree(execute(b(), sql, form, cs, rs));
  }
  std::string returnText(const std::string& sql, const std::string& cs, const std::string& rs,
                         const std::string& form = "") {
    // The call takes the form before the two separators, while this helper takes it last so that
    // most callers can omit it.
    vessory::CallOutcome o =
        callText("ReturnText", {b().dataSource, b().user(), b().password(), sql, form, cs, rs});
    std::string text = vessory::resultText(o);
    // The length reported beside the text must agree with the bytes read; the text is a string of
    // its own, so it outlives disposeResult.
    EXPECT_EQ(o.resultLength, text.size());
    vessory::disposeResult(o);
    return text;
  }
};

TEST_P(StatementSuite, FormsDeliverRowsNullsAndEmptyTexts) {
  table("sw_people", "id integer, name varchar(20)");
  run(b(), "insert into sw_people values (1, 'ann'), (2, ''), (3, NULL)");
  struct Case {
    const char* form;
    const char* cs;
    const char* rs;
    const char* want;
  };
  // In text form the column separator follows the last column too, so row 1 becomes "1,ann," and
  // then the row separator. The \r in the raw expected string is a backslash and a letter, as the
  // description escapes a carriage return.
  const Case cases[] = {
      {"lists", "", "", R"([["1", "ann"], ["2", ""], ["3", "NULL"]])"},
      {"records", "", "",
       R"([{id: "1", name: "ann"}, {id: "2", name: ""}, {id: "3", name: "NULL"}])"},
      {"text", ",", "\r", R"(["1,ann,\r2,,\r3,NULL,\r"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(c.want, query("select id, name from sw_people order by id", c.form, c.cs, c.rs));
  }
  // A query that finds nothing yields an empty list, not a status line such as an update gets.
  EXPECT_EQ("[]", query("select id, name from sw_people where id > 10", "lists"));
  EXPECT_EQ("[]", query("select id, name from sw_people where id > 10", "records"));
}

TEST_P(StatementSuite, StatementsWithoutRowsTellWhatTheyDid) {
  table("sw_counts", "n integer");
  struct Case {
    const char* sql;
    const char* want;
  };
  // The order matters: the insert stores 1, 2, 3, the first update makes them 2, 3, 4, and the
  // drop needs the table created just before it. An update that matches no row reports success
  // instead of a count of zero.
  const Case cases[] = {
      {"insert into sw_counts values (1), (2), (3)", R"(["3 rows affected."])"},
      {"update sw_counts set n = n + 1", R"(["3 rows affected."])"},
      {"update sw_counts set n = 0 where n > 100", R"(["Operation successful."])"},
      {"create table sw_counts_made (x integer)", R"(["Operation successful."])"},
      {"drop table sw_counts_made", R"(["Operation successful."])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.want, query(c.sql));
  }
  // Committed: a new connection sees the rows.
  ASSERT_EQ(1, callText("DisconnectAll", {}).resultValue);
  // 2 + 3 + 4 = 9 shows that both the insert and the first update were kept.
  EXPECT_EQ(R"([["9"]])", query("select sum(n) from sw_counts"));
}

TEST_P(StatementSuite, DuplicateColumnNamesAreKeptInOrder) {
  EXPECT_EQ(R"([{x: "1", x: "2"}])", query("select 1 as x, 2 as x", "records"));
}

TEST_P(StatementSuite, LongTextIsReadWholeAndMakesLaterColumnsLong) {
  table("sw_long", "id integer, body text, n integer");
  std::string body;
  // The cycling alphabet makes a piece that is lost, repeated or out of place show up as a
  // mismatch.
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);
  // The NULL and the short text come after the long row so that leftovers of the long value in a
  // reused buffer would be noticed.
  run(b(), "insert into sw_long values (1, '" + body + "', 7), (2, NULL, 8), (3, 'short', 9)");
  vessory::CallOutcome o = execute(b(), "select id, body, n from sw_long order by id");
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(3u, rows.size()) << vessory::describeResult(o);
  // Each row is itself a list, so its cells are unpacked a second time to compare raw bytes
  // instead of a description.
  const auto first = host().itemsOf(rows[0].value.contents);
  ASSERT_EQ(3u, first.size());
  EXPECT_EQ(body, host().bytesOf(first[1].value.contents)) << "20000 characters in three pieces";
  EXPECT_EQ("7", host().bytesOf(first[2].value.contents)) << "the integer after a long column";
  EXPECT_EQ(R"(["2", "NULL", "8"])", host().describe(rows[1].value));
  EXPECT_EQ(R"(["3", "short", "9"])", host().describe(rows[2].value)) << "the buffer only grows";
}

TEST_P(StatementSuite, LongBinaryValuesAreTaggedData) {
  table("sw_bin", "id integer, b " + b().binaryType());
  // Both spellings give the four bytes A, B, zero, C; PostgreSQL needs its own bytea notation.
  const std::string literal = b().postgres ? "'\\x41420043'::bytea" : "X'41420043'";
  run(b(), "insert into sw_bin values (1, " + literal + ")");
  vessory::CallOutcome o = execute(b(), "select b, id from sw_bin");
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(1u, rows.size()) << vessory::describeResult(o);
  const auto cells = host().itemsOf(rows[0].value.contents);
  ASSERT_EQ(2u, cells.size());
  EXPECT_EQ(kTypeData, cells[0].value.typeCode);
  // Four leading bytes plus the four of data make 8. The length is passed explicitly because a
  // plain literal would end at the zero byte.
  EXPECT_EQ(std::string("????AB\0C", 8), host().bytesOf(cells[0].value.contents));
  // In text form too the value keeps the bytes after its zero byte.
  vessory::CallOutcome t = execute(b(), "select b, id from sw_bin", "text", "|", ";");
  vessory::ResultGuard textGuard(t);
  const auto items = vessory::resultItems(t);
  ASSERT_EQ(1u, items.size()) << vessory::describeResult(t);
  EXPECT_EQ(std::string("AB\0C|1|;", 8), host().bytesOf(items[0].value.contents));
}

TEST_P(StatementSuite, FailuresBecomeTheLastItem) {
  const std::string d = query("select * from sw_no_such_table");
  // The state and the wording differ between drivers, so only the start and the end of the item
  // are checked.
  EXPECT_EQ(0u, d.find("[\"{error} STATE=")) << d;
  EXPECT_NE(std::string::npos, d.find("\\n\"]"))
      << "the diagnostic line ends in a line feed: " << d;
}

TEST_P(StatementSuite, RefusedParametersNeverReachTheDriver) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* want;
  };
  const std::string p64(64, 'p');
  // Each length case is one past its limit: 64 against 63, 32 against 31, 12 against 11. The
  // 32-letter form is also an unknown one, so its expected message shows that length is judged
  // first.
  const Case cases[] = {
      {"unknown form",
       {b().dataSource, b().user(), b().password(), "select 1", "rows", "", ""},
       R"(["{error} Unknown result form: use \"records\", \"lists\" or \"text\"."])"},
      {"form of 32",
       {b().dataSource, b().user(), b().password(), "select 1", std::string(32, 'l'), "", ""},
       R"(["{error} The result form is longer than 31 characters."])"},
      {"data source of 64",
       {std::string(64, 'd'), "", "", "select 1", "lists", "", ""},
       R"(["{error} The data source name is longer than 63 characters."])"},
      {"user of 64",
       {b().dataSource, std::string(64, 'u'), "", "select 1", "lists", "", ""},
       R"(["{error} The user name is longer than 63 characters."])"},
      {"password of 64",
       {b().dataSource, b().user(), p64, "select 1", "lists", "", ""},
       R"(["{error} The password is longer than 63 characters."])"},
      {"separator of 12",
       {b().dataSource, b().user(), b().password(), "select 1", "text", std::string(12, ','), ""},
       R"(["{error} The column separator is longer than 11 characters."])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vessory::CallOutcome o = callText("Execute", c.args);
    EXPECT_EQ(c.want, describeAndFree(o));
  }
  EXPECT_EQ(0, openEntries()) << "nothing was connected";
}

TEST_P(StatementSuite, AnsiTextRoundTrips) {
  table("sw_ansi", "t varchar(20)");
  run(b(), "insert into sw_ansi values ('caf\xE9 \x80')");  // e acute and the euro sign in cp1252
  // Not a raw string, because the escapes must become the same single bytes that were inserted.
  EXPECT_EQ("[[\"caf\xE9 \x80\"]]", query("select t from sw_ansi"));
}

TEST_P(StatementSuite, ReturnTextJoinsWithTheCallersSeparators) {
  table("sw_rt", "a integer, b varchar(10)");
  run(b(), "insert into sw_rt values (1, 'x'), (2, NULL)");
  struct Case {
    const char* what;
    const char* cs;
    const char* rs;
    const char* form;
    const char* want;
  };
  // These are the bytes themselves, not a description, so \r is a real carriage return. With ",",
  // row 1 gives "1,x," plus the row separator; with empty separators the cells simply run
  // together.
  const Case cases[] = {
      {"empty separators", "", "", "", "1x2NULL"},
      {"one character", ",", "\r", "", "1,x,\r2,NULL,\r"},
      {"two characters", "\t|", "\r\n", "", "1\t|x\t|\r\n2\t|NULL\t|\r\n"},
      {"fifth parameter ignored", ",", ";", "records", "1,x,;2,NULL,;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, returnText("select a, b from sw_rt order by a", c.cs, c.rs, c.form));
  }
  EXPECT_EQ("", returnText("select a from sw_rt where a > 5", ",", ";"));
  // A statement without rows returns its status line with no separators added.
  EXPECT_EQ("1 rows affected.", returnText("update sw_rt set b = 'y' where a = 1", ",", ";"));
}

TEST_P(StatementSuite, IdleConnectionIsReusedAndUsersNeverShare) {
  run(b(), "select 1");
  run(b(), "select 2");
  // The calls run one after the other, so the second finds the first one's connection idle; two
  // entries would mean it was not reused.
  EXPECT_EQ(1, openEntries()) << viewConnections();
  vessory::CallOutcome c = callText("Connect", {b().dataSource, b().user(), b().password()});
  // The description puts the text in quotes, so the four characters after the opening quote are
  // compared.
  EXPECT_EQ("true", describeAndFree(c).substr(1, 4));
  EXPECT_EQ(1, openEntries()) << "Connect found the idle connection";
  if (b().sqlite()) {  // SQLite takes any user name: a second user gets a connection of its own
    vessory::CallOutcome o =
        callText("Execute", {b().dataSource, "other", "", "select 3", "lists", "", ""});
    EXPECT_EQ(R"([["3"]])", describeAndFree(o));
    // The limit of four leaves room for a second entry; matching on the data source alone would
    // have kept the count at 1.
    EXPECT_EQ(2, openEntries());
  }
}

// GoogleTest builds each case's name from the backend's name, which must therefore be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StatementSuite,
                         ::testing::Values(sqliteBackend(), postgresBackend(), mariadbBackend(),
                                           pgbouncerBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

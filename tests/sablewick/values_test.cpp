// Every value whole: for each SQL type the drivers report, an extreme value
// goes through Execute and comes back exactly as the database's own text of
// it (or as the case says the driver itself delivers it), on every backend.
#include <string>
#include <vector>

#include "support.h"

namespace sablewick_test {
namespace {

struct TypeCase {
  std::string type;      // as declared in the table
  std::string literal;   // the value inserted
  std::string driver{};  // when not empty: what the driver itself delivers, and
  std::string why{};     // why that differs from the database's text
};

// SQLite stores any value in any column, whatever its declared size; the
// driver describes columns by their declarations, so values past a declared
// size are the ones bound buffers cannot hold.
std::vector<TypeCase> sqliteCases() {
  return {
      {"tinyint", "-128"},
      {"tinyint", "255"},
      {"smallint", "-32768"},
      {"smallint", "65535"},
      {"integer", "-2147483648"},
      {"integer", "4294967295"},
      {"bigint", "-9223372036854775808"},
      {"bigint unsigned", "18446744073709551615"},
      {"real", "-3.4028235e38"},
      {"float", "-1.7976931348623157e308"},
      {"double", "2.2250738585072014e-308"},
      {"double", "-4.9e-324"},
      {"numeric(28,6)", "12345678901234567890.123456"},
      {"decimal(10,2)", "-12345678.91"},
      {"date", "'2024-12-31'"},
      {"date(1900000000)", "'2024-01-02'"},
      {"time", "'23:59:59.999'"},
      {"timestamp", "'2024-01-02 03:04:05.123456789'"},
      {"datetime", "'9999-12-31 23:59:59.999'"},
      {"char(5)", "'abcdefgh'"},
      {"varchar(5)", "'hello'"},
      {"varchar(5)", "'hello world'"},
      {"varchar(0)", "'hello world'"},
      {"varchar(300)", "'" + std::string(300, 'v') + "'"},
      {"varchar(10)", "'" + std::string(70000, 'w') + "'"},
      {"boolean", "1"},
      {"bit", "1"},
      {"blob", "X'41004200FF'", "X'41004200FF'", "the driver gives a blob as its SQL literal"},
      {"binary(4)", "X'" + std::string(600, 'A') + "'", "X'" + std::string(600, 'A') + "'",
       "the driver gives a blob as its SQL literal"},
      {"text", "'" + std::string(9000, 't') + "'"},
      {"longvarbinary", "X'0001'", std::string("????\0\x01", 6),
       "a long binary column is a binary value after its four-byte tag"},
  };
}

std::vector<TypeCase> postgresCases() {
  const std::string dates = "psqlODBC reads dates into a year of four digits and no era";
  return {
      {"smallint", "-32768"},
      {"integer", "-2147483648"},
      {"bigint", "-9223372036854775808"},
      {"real", "'-3.4028235e38'"},
      {"real", "'1.4e-45'"},
      {"double precision", "'-1.7976931348623157e308'"},
      {"double precision", "'-2.2250738585072014e-308'"},
      {"double precision", "'4.9e-324'"},
      {"numeric(28,6)", "12345678901234567890.123456"},
      {"numeric(7,6)", "-0.000001"},
      {"numeric", "-1e40"},
      {"numeric", "-0.000000000000000000000000000000000000001234567890123456789"},
      {"numeric(1000,0)", "-" + std::string(1000, '9')},
      {"decimal(10,2)", "-12345678.91"},
      {"money", "'-92233720368547758.08'"},
      {"date", "'2024-12-31'"},
      {"date", "'5874897-12-31'", "5874-00-00", dates},
      {"date", "'4713-01-01 BC'", "4713-01-01", dates},
      {"time", "'23:59:59.999999'"},
      {"time with time zone", "'23:59:59.999999-15:59'"},
      {"timestamp", "'2024-01-02 03:04:05.123456'"},
      {"timestamp", "'294276-12-31 23:59:59.999999'", "0000-00-00 00:00:00", dates},
      {"timestamp with time zone", "'2024-01-02 03:04:05.123456+05:30'",
       "2024-01-01 21:34:05.123456",
       "psqlODBC gives the time in the session's zone (UTC) without the offset"},
      {"interval", "'-178000000 years -11 months -30 days -23:59:59.999999'"},
      {"char(5)", "'ab'"},
      {"varchar(5)", "'hello'"},
      {"varchar", "'" + std::string(300, 'v') + "'"},
      {"varchar(100000)", "'" + std::string(70000, 'w') + "'"},
      {"boolean", "true", "1", "psqlODBC gives booleans as 1 and 0"},
      {"bit(70)", "B'1" + std::string(69, '0') + "'"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
       "psqlODBC gives a uuid in capitals"},
      {"inet", "'ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255/128'"},
      {"json", "'{\"a\": [1, 2, 3]}'"},
      {"name", "'" + std::string(63, 'n') + "'"},
      {"oid", "4294967295"},
      {"\"char\"", "'z'"},
      {"int[]", "'{-2147483648,-2147483648,-2147483648}'"},
      {"bytea", "'\\x41004200ff'", std::string("????A\0B\0\xff", 9),
       "a long binary column is a binary value after its four-byte tag"},
      {"text", "'" + std::string(9000, 't') + "'"},
  };
}

// The MariaDB driver delivers binary columns as their raw bytes (zero bytes
// included), the database's own text of them too.
std::vector<TypeCase> mariadbCases() {
  return {
      {"tinyint", "-128"},
      {"tinyint unsigned", "255"},
      {"smallint", "-32768"},
      {"smallint unsigned", "65535"},
      {"mediumint", "-8388608"},
      {"int", "-2147483648"},
      {"int unsigned", "4294967295"},
      {"bigint", "-9223372036854775808"},
      {"bigint unsigned", "18446744073709551615"},
      {"float", "-3.40282e38"},
      {"float", "-1.17549e-38"},
      {"double", "-1.7976931348623157e308"},
      {"double", "-2.2250738585072014e-308"},
      {"decimal(65,30)", "-" + std::string(35, '9') + "." + std::string(30, '9')},
      {"decimal(10,10)", "-0.0000000001"},
      {"date", "'9999-12-31'"},
      {"time(6)", "'-838:59:59.999999'"},
      {"datetime(6)", "'9999-12-31 23:59:59.999999'"},
      {"timestamp(6) null", "'2038-01-19 03:14:07.999999'"},
      {"year", "2155"},
      {"char(5)", "'abcde'"},
      {"varchar(5)", "'hello'"},
      {"varchar(300)", "'" + std::string(300, 'v') + "'"},
      {"varchar(16000)", "'" + std::string(16000, 'w') + "'"},
      {"binary(5)", "X'41004200FF'"},
      {"varbinary(5)", "X'00'"},
      {"bit(64)", "b'1000000000000000000000000000000000000000000000000000000000000001'"},
      {"bit(1)", "b'0'"},
      {"enum('a','bb')", "'bb'"},
      {"set('a','bb')", "'a,bb'"},
      {"boolean", "true"},
      {"json", "'{\"a\": [1, 2, 3]}'"},
      {"text", "'" + std::string(9000, 't') + "'"},
      {"blob", "X'0001'", std::string("????\0\x01", 6),
       "a long binary column is a binary value after its four-byte tag"},
  };
}

// The database's own text of column v (PostgreSQL: the type's output
// function; a cast to text would drop char(n)'s padding and add inet's mask).
std::string textOf(const Backend& b) {
  return b.postgres ? "format('%s', v)" : b.mariadb ? "cast(v as char)" : "cast(v as text)";
}

class ValueSuite : public BackendTest {};

TEST_P(ValueSuite, EveryTypeComesBackAsTheDatabasesText) {
  const std::vector<TypeCase> cases = b().postgres  ? postgresCases()
                                      : b().mariadb ? mariadbCases()
                                                    : sqliteCases();
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.literal.substr(0, 60));
    run(b(), "drop table if exists sw_values");
    run(b(), "create table sw_values (v " + c.type + ", n integer)");
    run(b(), "insert into sw_values values (" + c.literal + ", 7)");
    // v first, so that a bound v is read by the fetch itself; the integer
    // after it shows that the row goes on whatever v's reading was.
    vessory::CallOutcome o = execute(b(), "select v, " + textOf(b()) + ", n from sw_values");
    vessory::ResultGuard guard(o);
    const auto rows = vessory::resultItems(o);
    ASSERT_EQ(1u, rows.size()) << vessory::describeResult(o);
    const auto cells = host().itemsOf(rows[0].value.contents);
    ASSERT_EQ(3u, cells.size()) << vessory::describeResult(o);
    const std::string got = host().bytesOf(cells[0].value.contents);
    const std::string text = host().bytesOf(cells[1].value.contents);
    if (c.driver.empty()) {
      EXPECT_EQ(text, got);
    } else {
      EXPECT_EQ(c.driver, got) << c.why << "; the database's text: " << text;
    }
    EXPECT_EQ("7", host().bytesOf(cells[2].value.contents));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ValueSuite,
                         ::testing::Values(sqliteBackend(), postgresBackend(), mariadbBackend(),
                                           pgbouncerBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test

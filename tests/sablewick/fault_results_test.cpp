// Rows and values through the fault-injecting layer: items the host
// dropped, a fetch that fails after rows, long values read in pieces, values
// longer than their bound buffer, and the column limit.
#include <cstdint>
#include <string>

#include "fault_fixture.h"

namespace sablewick_test {
namespace {

// A host whose services without a result by contract leave 0 behind
// (newList, getListSize, addListItem), and whose addListItem may drop the
// k-th item it is given, as a host out of memory would: the library reads
// no answer of those services, and a row or value the list does not hold is
// found by the lists' sizes, so the call answers false, not a part result.
const HostServices* gStandIn = nullptr;
int gDropAt = 0;  // the k-th addListItem from now takes nothing (0: none)
HostBool HOSTAPI newListAnsweringZero(RootRef root, HostValue* list, std::uint32_t isRecord) {
  gStandIn->newList(root, list, isRecord);
  return 0;
}
HostBool HOSTAPI getListSizeAnsweringZero(RootRef root, const HostValue* list,
                                          std::uint32_t* count) {
  gStandIn->getListSize(root, list, count);
  return 0;
}
HostBool HOSTAPI addListItemDropping(RootRef root, HostValue* list, const HostString* name,
                                     const HostValue* item) {
  if (gDropAt > 0 && --gDropAt == 0) return 0;
  gStandIn->addListItem(root, list, name, item);
  return 0;
}

TEST_F(FaultTest, ResultlessServicesAreNotReadAndItemsTheHostDroppedFailTheCall) {
  twoColumns();
  layer().addRow({"1", "a"});
  layer().addRow({"2", "b"});
  layer().addRow({"3", "c"});
  gStandIn = services();
  HostServices zero = *services();
  zero.newList = newListAnsweringZero;
  zero.getListSize = getListSizeAnsweringZero;
  zero.addListItem = addListItemDropping;
  struct Case {
    const char* what;
    const char* form;
    int dropAt;  // lists form: a row's two values, then the row, three times
    const char* want;
  };
  const Case cases[] = {
      {"lists, nothing dropped", "lists", 0, R"([["1", "a"], ["2", "b"], ["3", "c"]])"},
      {"records, nothing dropped", "records", 0,
       R"([{id: "1", name: "a"}, {id: "2", name: "b"}, {id: "3", name: "c"}])"},
      {"a value of the second row", "lists", 4, nullptr},
      {"the second row", "lists", 6, nullptr},
      {"the last row", "lists", 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gDropAt = c.dropAt;
    DirectCall call({"FakeSource", "", "", "select scripted", c.form, "", ""});
    const bool ok = call.run("Execute", &zero);
    if (c.want) {
      ASSERT_TRUE(ok) << call.block.errorText;
      EXPECT_EQ(c.want, host().describe(HostValue{kTypeList, call.block.resultValue}));
      host().dispose(HostValue{kTypeList, call.block.resultValue});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_STREQ("Error allocating return buffer", call.block.errorText);
      EXPECT_EQ(0u, call.block.resultValue);
    }
  }
  gDropAt = 0;
}

TEST_F(FaultTest, FailedFetchAfterRowsKeepsTheRowsInEveryForm) {
  twoColumns();
  for (const char* id : {"1", "2", "3", "4"}) layer().addRow({id, "x"});
  layer().failAt("SQLFetch", 4, SQL_ERROR, "S1000", "fetch failed");
  EXPECT_EQ(
      R"([["1", "x"], ["2", "x"], ["3", "x"], "{error} STATE=S1000, CODE=42, MSG=fetch failed\n"])",
      query());
  layer().failAt("SQLFetch", 8, SQL_ERROR, "S1000", "fetch failed");
  vessory::CallOutcome o =
      callText("ReturnText", {fake().dataSource, "", "", "select", "records", ",", ";"});
  EXPECT_EQ("1,x,;2,x,;3,x,;{error} STATE=S1000, CODE=42, MSG=fetch failed\n",
            vessory::resultText(o));
  vessory::disposeResult(o);
}

TEST_F(FaultTest, LongBinaryWithoutTotalAndNullsAreDeliveredWhole) {
  layer().column("b", SQL_LONGVARBINARY, 0);
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  layer().noTotal(1);
  layer().addRow({bytes});
  layer().addRow({""}, {true});
  vessory::CallOutcome o = execute(fake(), "select");
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(2u, rows.size()) << vessory::describeResult(o);
  const auto first = host().itemsOf(rows[0].value.contents);
  EXPECT_EQ("????" + bytes, host().bytesOf(first[0].value.contents));
  EXPECT_EQ(R"(["NULL"])", host().describe(rows[1].value));
  EXPECT_EQ(3, layer().calls("SQLGetData"))
      << "8192 bytes, then a piece of twice that for the rest; one call for the NULL";
}

TEST_F(FaultTest, LongValuesOfKnownLengthAreReadInTwoPieces) {
  layer().column("t", SQL_LONGVARCHAR, 0);
  layer().column("b", SQL_LONGVARBINARY, 0);
  const std::string text(100000, 't');
  std::string bytes(50000, '\0');
  bytes[49999] = 'z';
  layer().addRow({text, bytes});
  layer().addRow({"short", "b"});
  vessory::CallOutcome o = execute(fake(), "select");
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(2u, rows.size()) << vessory::describeResult(o);
  const auto first = host().itemsOf(rows[0].value.contents);
  EXPECT_EQ(text, host().bytesOf(first[0].value.contents));
  EXPECT_EQ("????" + bytes, host().bytesOf(first[1].value.contents));
  EXPECT_EQ(R"(["short", data(????,1 bytes)])", host().describe(rows[1].value))
      << "the buffers only grow";
  EXPECT_EQ(2 + 2 + 2, layer().calls("SQLGetData"))
      << "the first 8192 bytes, then the rest in one piece of the length the driver told";
}

TEST_F(FaultTest, ValuesLongerThanTheirBoundBufferAreReadAgainWhole) {
  // char(3) gets 5 bytes, a timestamp of size 16 gets 20, binary(2) room for
  // two hexadecimal characters per byte: each value here is longer, so the
  // fetch cuts it (success-with-info) and the column is read again.
  layer().column("c", SQL_CHAR, 3);
  layer().column("t", SQL_TIMESTAMP, 16);
  layer().column("bin", SQL_BINARY, 2);
  layer().column("big", SQL_BIGINT, 19);
  layer().column("n", SQL_INTEGER, 10);
  layer().addRow({"abcdefgh", "2024-01-02 03:04:05.123", "00FF10", "12345678901", "5"});
  layer().addRow({"ab", "2024-01-02 03:04", "00FF", "1", "6"});
  EXPECT_EQ(R"([["abcdefgh", "2024-01-02 03:04:05.123", "00FF10", "12345678901", "5"], )"
            R"(["ab", "2024-01-02 03:04", "00FF", "1", "6"]])",
            query());
  EXPECT_EQ(3 + 2 + 2, layer().calls("SQLGetData"))
      << "three values read again; bigint is long, so the integer after it is too";
  EXPECT_EQ(0, layer().calls("SQLError"));
}

TEST_F(FaultTest, MoreThan200ColumnsAreRefused) {
  for (int i = 0; i < 201; ++i) layer().column(("c" + std::to_string(i)).c_str(), SQL_INTEGER, 10);
  EXPECT_EQ(R"(["{error} The result has 201 columns; at most 200 can be read."])", query());
  EXPECT_EQ(0, layer().calls("SQLDescribeCol"));
}

}  // namespace
}  // namespace sablewick_test

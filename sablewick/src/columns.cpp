// Buffer lengths of bound columns. Sizes are compared as unsigned 32-bit
// numbers. Every length holds the longest text the drivers give for the
// type (sign, decimal point, exponent) and the terminator; where the
// column's size is what bounds the text, a size of 0 or one too large to
// bind means the column is read as a long one instead.
#include "columns.h"

#include <cstdint>
#include <cstring>

namespace sablewick {

namespace {
std::uint64_t atLeast(std::uint64_t value, std::uint64_t floor) {
  return value < floor ? floor : value;
}
// Larger buffers are read piece by piece: drivers fill the whole bound
// buffer on every fetch, and sizes beyond this are declarations no value
// needs (SQLite reports date(1900000000) as given), or SQL_NO_TOTAL.
constexpr std::uint64_t kLargestBound = 65536;

// Texts of the fixed-width types, terminator included: "-32768",
// "-2147483648", and for floating types the longest shortest-round-trip
// form "-2.2250738585072014e-308" (24), with room for the money text
// psqlODBC reports as SQL_FLOAT ("-$92,233,720,368,547,758.08", 27).
constexpr std::uint64_t kSmallintText = 7;
constexpr std::uint64_t kIntegerText = 12;
constexpr std::uint64_t kFloatText = 32;
// numeric(p, s): a sign, a leading zero before the point when p == s, the
// point, and the terminator around p digits.
constexpr std::uint64_t kNumericExtra = 4;
}  // namespace

long columnBufferLength(SQLSMALLINT sqlType, SQLULEN columnSize, const char* name) noexcept {
  const std::uint64_t size = static_cast<std::uint32_t>(columnSize);
  const std::uint64_t nameLength = std::strlen(name);
  std::uint64_t length;
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_DATE:
    case SQL_BIT:
      if (size == 0) return kLongColumn;  // no declared size: nothing bounds the value
      length = atLeast(size + 1, 5);
      break;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      length = atLeast(atLeast(nameLength + 1, 6), kSmallintText);
      break;
    case SQL_INTEGER:
      length = atLeast(nameLength + 1, kIntegerText);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (size == 0) return kLongColumn;
      length = atLeast(atLeast(nameLength + 1, 20), size + kNumericExtra);
      break;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      length = atLeast(nameLength + 1, kFloatText);
      break;
    case SQL_TIMESTAMP:
      if (size == 0) return kLongColumn;
      length = size == 16 ? 20 : size + 1;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:  // two hexadecimal characters per byte, and the terminator
      if (size == 0) return kLongColumn;
      length = atLeast(2 * size + 1, nameLength + 1);
      break;
    default:  // long types, SQL_BIGINT, SQL_TIME, 0 and unknown codes
      return kLongColumn;
  }
  return length > kLargestBound ? kLongColumn : static_cast<long>(length);
}

}  // namespace sablewick

// Buffer lengths of bound columns. Sizes are compared as unsigned 32-bit
// numbers; numeric types are read as text whose width the driver does not
// tell, so their buffers follow the column name's length with a floor.
#include "columns.h"

#include <cstdint>
#include <cstring>

namespace sablewick {

namespace {
std::uint64_t atLeast(std::uint64_t value, std::uint64_t floor) {
  return value < floor ? floor : value;
}
// Bound buffers are allocated one byte larger than their length; anything
// near the 32-bit limit would wrap, so such columns are read as long ones.
constexpr std::uint64_t kLargestBound = 0x7FFFFFFEu;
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
      length = atLeast(size + 1, 5);
      break;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      length = atLeast(nameLength + 1, 6);
      break;
    case SQL_INTEGER:
      length = atLeast(nameLength + 1, 11);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      length = atLeast(nameLength + 1, 20);
      break;
    case SQL_TIMESTAMP:
      length = size == 16 ? 20 : size + 1;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:  // two hexadecimal characters per byte, and the terminator
      length = atLeast(2 * size + 1, nameLength + 1);
      break;
    default:  // long types, SQL_BIGINT, SQL_TIME, 0 and unknown codes
      return kLongColumn;
  }
  return length > kLargestBound ? kLongColumn : static_cast<long>(length);
}

}  // namespace sablewick

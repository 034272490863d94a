// How a result column is read: bound to a buffer of a length fitted to its
// SQL type, or, for types without a useful bound, read piece by piece.
#pragma once

#include "odbc_handles.h"

namespace sablewick {

constexpr long kLongColumn = -1;

// The buffer length (terminator included) for a bound column of this SQL
// type, driver-reported size and name, or kLongColumn. Lengths too large to
// allocate and bind safely also give kLongColumn.
long columnBufferLength(SQLSMALLINT sqlType, SQLULEN columnSize, const char* name) noexcept;

}  // namespace sablewick

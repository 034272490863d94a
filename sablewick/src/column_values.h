// The columns of a result as a statement reads them: how each is read
// (bound, or piece by piece), the buffers that survive from row to row, the
// reading of a long value, and the making of a row's item from a value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/routines.h"
#include "host_session.h"
#include "odbc_handles.h"

namespace sablewick {

constexpr std::size_t kPiece = 8192;  // the first piece of a long value
constexpr std::string_view kNull = "NULL";

// Repeats an asynchronous call while it is still executing, with a turn for
// the host's other threads in between.
template <class Call>
SQLRETURN whileExecuting(const HostSession& session, Call call) {
  SQLRETURN rc = call();
  while (rc == SQL_STILL_EXECUTING) {
    yieldToHost(session);
    rc = call();
  }
  return rc;
}

enum class ColumnMode { bound, longText, longBinary };

// Bytes of a value read piece by piece. Growing keeps what was read and
// leaves the new room uninitialised: clearing a value of 150 MB would cost
// as much as reading it.
class PieceBuffer {
 public:
  char* data() noexcept { return bytes_.get(); }
  const char* data() const noexcept { return bytes_.get(); }
  // Room for at least `size` bytes, the first `keep` of them kept.
  void reserve(std::size_t size, std::size_t keep) {
    if (size <= capacity_) return;
    const std::size_t grown = std::max(size, capacity_ + capacity_ / 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (keep) std::memcpy(bigger.get(), bytes_.get(), keep);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// A column of the result and the buffers it is read into, kept from row to row.
struct Column {
  ColumnMode mode = ColumnMode::bound;
  std::vector<char> bound;        // bound columns: the buffer the fetch fills, never moved
  SQLLEN boundLength = 0;         // its length as given to SQLBindCol
  PieceBuffer pieces;             // long columns, and bound values longer than their buffer
  bool spilled = false;           // this row's bound value was read again into pieces
  SQLLEN indicator = 0;           // filled by the driver
  std::size_t received = 0;       // bytes of the current value read with SQLGetData
  extension::UniqueHandle ready;  // the current value's own handle, when read into one
  // Forms lists and records: the handle every other value of the column is
  // handed over in. A list stores a copy of what it is given and the giver
  // keeps its handle, and a resize keeps the handle, so one handle per
  // column, refilled for each row, gives the host the same items as a new
  // handle per value at fewer calls: lock, unlock and the add, plus a
  // resize when the length changes.
  extension::UniqueHandle item;
  std::uint32_t itemSize = 0;  // item's size now
  HostString name{};           // form records: the item name
  // The least size of a row once this column's value is in it: the
  // distinct names up to it in form records (a record may keep one item
  // per name), its position from 1 otherwise.
  std::uint32_t rowSizeAfter = 0;
};

// Where a long value goes when rows are built as host values: into a handle
// of its own, made as soon as the driver tells the value's length, so that
// the rest is read straight into it and never copied again.
struct DirectValue {
  extension::UniqueHandle* handle;  // receives the value's handle
  std::size_t tag;                  // bytes before the value: the binary type tag
};

// The current value of a column as bytes, and whether it is a binary value.
// Lengths are the driver's: bytes after a zero byte belong to the value.
struct ColumnValue {
  std::string_view bytes;
  bool binary = false;
};

// Reads a value with SQLGetData: a first piece of 8192 bytes, then, when the
// driver tells what remains, the rest in one piece of that size (the SQLite
// driver's cost grows with the number of pieces, so that 150 MB in 8192-byte
// pieces took minutes); pieces that double in size when it answers
// SQL_NO_TOTAL. The bytes end in pieces, or, when direct is given and the
// length was told, in *direct.handle after direct.tag. On return indicator is
// SQL_NULL_DATA for NULL, and received holds the bytes read otherwise. A
// failed piece gives its return code.
SQLRETURN readPieces(const HostSession& session, SQLHSTMT stmt, SQLUSMALLINT number, bool text,
                     PieceBuffer& pieces, SQLLEN& indicator, std::size_t& received,
                     const DirectValue* direct);

inline ColumnValue valueOf(const Column& column) {
  if (column.indicator == SQL_NULL_DATA) return {kNull, false};
  if (column.mode == ColumnMode::bound && !column.spilled)
    return {std::string_view(column.bound.data(), static_cast<std::size_t>(column.indicator)),
            false};
  return {std::string_view(column.pieces.data(), column.received),
          column.mode == ColumnMode::longBinary};
}

// Puts the value's bytes, after the "????" tag for a binary one, into the
// column's item handle (made on first use, resized only when the length
// changes) and gives its host value; a value with a contents word of 0 when
// the host could not make, resize or lock the handle.
HostValue fillItem(const HostSession& session, const ColumnValue& value, Column& column);

}  // namespace sablewick

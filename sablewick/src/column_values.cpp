// Reading the values of a result's columns: long values piece by piece
// (or straight into a handle of their own), and a row's item from a value.
#include "column_values.h"

#include <algorithm>

namespace sablewick {

namespace {

// Bytes that one SQLGetData piece delivered into a piece of `room` bytes
// (for text, room includes the terminator the driver adds).
std::size_t pieceLength(SQLLEN indicator, std::size_t room, bool text) {
  const std::size_t usable = text ? room - 1 : room;
  if (indicator >= 0 && static_cast<std::size_t>(indicator) < usable) return indicator;
  return usable;  // truncated, or SQL_NO_TOTAL: the piece is full
}

}  // namespace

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
                     const DirectValue* direct) {
  const SQLSMALLINT cType = text ? SQL_C_CHAR : SQL_C_DEFAULT;
  const std::size_t terminator = text ? 1 : 0;
  std::size_t room = kPiece + terminator;
  pieces.reserve(room, 0);
  SQLRETURN rc = whileExecuting(
      session, [&] { return SQLGetData(stmt, number, cType, pieces.data(), room, &indicator); });
  if (!succeeded(rc) || indicator == SQL_NULL_DATA) return rc;
  received = pieceLength(indicator, room, text);
  auto told = [&] {  // what the driver has left after the last piece, when it says
    return indicator >= 0 && static_cast<std::size_t>(indicator) > room - terminator
               ? static_cast<std::size_t>(indicator) - (room - terminator)
               : 0;
  };
  if (rc == SQL_SUCCESS_WITH_INFO && direct && told() > 0) {
    const std::size_t rest = told();
    const std::size_t size = direct->tag + received + rest;
    extension::UniqueHandle value =
        extension::UniqueHandle::make(session.host, static_cast<std::uint32_t>(size + terminator));
    if (value && size < 0xFFFFFFFFu) {
      {
        extension::HandleLock lock(session.host, value.get());
        char* bytes = lock.bytes();
        // A handle the host cannot lock: the value goes on in the column's
        // buffer instead.
        if (!bytes) {
          rc = SQL_SUCCESS_WITH_INFO;
        } else {
          std::memcpy(bytes, "????", direct->tag);
          std::memcpy(bytes + direct->tag, pieces.data(), received);
          room = rest + terminator;
          rc = whileExecuting(session, [&] {
            return SQLGetData(stmt, number, cType, bytes + direct->tag + received, room,
                              &indicator);
          });
          if (succeeded(rc)) received += pieceLength(indicator, room, text);
          // More than the driver said: go on in the column's buffer.
          if (rc == SQL_SUCCESS_WITH_INFO) {
            pieces.reserve(received, 0);
            std::memcpy(pieces.data(), bytes + direct->tag, received);
          }
        }
      }
      if (rc != SQL_SUCCESS) value.reset();
      if (rc == SQL_SUCCESS) {
        // A handle the host could not bring to the value's length would hand
        // over bytes that are not the value's.
        if (!session.host->setHandleSize(value.get(),
                                         static_cast<std::uint32_t>(direct->tag + received)))
          extension::noteLostPiece();
        *direct->handle = std::move(value);
      }
      if (rc != SQL_SUCCESS_WITH_INFO) return rc == SQL_NO_DATA_FOUND ? SQL_SUCCESS : rc;
    }
  }
  std::size_t guess = kPiece;
  while (rc == SQL_SUCCESS_WITH_INFO) {
    std::size_t rest = told();
    if (rest == 0) rest = guess *= 2;
    room = rest + terminator;
    pieces.reserve(received + room, received);
    rc = whileExecuting(session, [&] {
      return SQLGetData(stmt, number, cType, pieces.data() + received, room, &indicator);
    });
    if (rc == SQL_NO_DATA_FOUND) return SQL_SUCCESS;  // the last piece was exactly full
    if (!succeeded(rc)) return rc;
    received += pieceLength(indicator, room, text);
  }
  return rc;
}

// Puts the value's bytes, after the "????" tag for a binary one, into the
// column's item handle (made on first use, resized only when the length
// changes) and gives its host value; a value with a contents word of 0 when
// the host could not make, resize or lock the handle.
HostValue fillItem(const HostSession& session, const ColumnValue& value, Column& column) {
  const std::size_t tag = value.binary ? 4 : 0;
  const auto size = static_cast<std::uint32_t>(value.bytes.size() + tag);
  const HostValue failed{0, 0};
  if (!column.item) {
    column.item = extension::UniqueHandle::make(session.host, size);
    if (!column.item) return failed;
    column.itemSize = size;
  } else if (size != column.itemSize) {
    if (!session.host->setHandleSize(column.item.get(), size)) return failed;
    column.itemSize = size;
  }
  if (size > 0) {  // an empty value has no bytes to write
    extension::HandleLock lock(session.host, column.item.get());
    if (!lock.bytes()) return failed;
    if (tag) std::memcpy(lock.bytes(), "????", 4);
    if (!value.bytes.empty())
      std::memcpy(lock.bytes() + tag, value.bytes.data(), value.bytes.size());
  }
  return HostValue{value.binary ? kTypeData : kTypeText, column.item.get()};
}

}  // namespace sablewick

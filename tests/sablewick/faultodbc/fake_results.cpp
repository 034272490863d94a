// The layer's result calls: columns described and bound, rows fetched and
// values read in pieces.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_state.h"

using namespace faultodbc;

extern "C" {

// ---- the ODBC 2 calls sablewick makes: results
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT n, SQLCHAR* name, SQLSMALLINT capacity,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  GUARD;
  // The range check comes before the count, so a bad column number does not use up a fault number.
  if (!isLive(h, 2) || n < 1 || n > columns.size()) return SQL_INVALID_HANDLE;
  FAULT("SQLDescribeCol", static_cast<Handle*>(h));
  const Column& c = columns[n - 1];
  copyName(c.name, name, capacity, nameLength);
  *type = c.type;
  *size = c.size;
  if (digits) *digits = 0;
  if (nullable) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLBindCol", static_cast<Handle*>(h));
  // The pointers are kept, not the data, so the caller's buffer must stay valid for each fetch
  // that follows.
  static_cast<Statement*>(h)->bindings[n] = {cType, static_cast<char*>(buffer), length, indicator};
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLFetch", s);
  // The position does not move at the end, so further fetches keep giving SQL_NO_DATA_FOUND.
  if (s->row >= rows.size()) return SQL_NO_DATA_FOUND;
  const std::vector<Value>& row = rows[s->row++];
  // Lets SQLGetData start each column of the new row from its first byte.
  s->readOffset.clear();
  SQLRETURN rc = SQL_SUCCESS;
  for (auto& [n, b] : s->bindings) {
    const Value& v = row[n - 1];
    if (v.null) {
      *b.indicator = SQL_NULL_DATA;
      continue;
    }
    // A length of 10 leaves room for 9 bytes and the terminator; a length of 0 leaves the buffer
    // untouched but still sets the indicator.
    const std::size_t room = b.length > 0 ? b.length - 1 : 0;
    const std::size_t copied = std::min(room, v.bytes.size());
    if (b.length > 0) {
      std::memcpy(b.buffer, v.bytes.data(), copied);
      b.buffer[copied] = '\0';
    }
    *b.indicator = static_cast<SQLLEN>(v.bytes.size());
    if (copied < v.bytes.size()) {
      rc = SQL_SUCCESS_WITH_INFO;
      // One record for each column cut, so a single fetch can post several.
      s->diagnostics.push_back({"01004", "String data, right truncated"});
    }
  }
  return rc;
}
SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLGetData", s);
  if (s->row == 0 || n < 1 || n > columns.size()) return SQL_ERROR;
  const Value& v = rows[s->row - 1][n - 1];
  // The new entry records that the column was read, even if no bytes are delivered.
  auto [it, first] = s->readOffset.emplace(n, 0);
  std::size_t& offset = it->second;
  if (v.null) {
    // A NULL is reported once per row; reading it again means the end.
    if (!first) return SQL_NO_DATA_FOUND;
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (!first && offset >= v.bytes.size()) return SQL_NO_DATA_FOUND;
  const bool text = cType == SQL_C_CHAR;
  // Binary data has no terminator and may fill the whole buffer.
  const std::size_t room = text ? (length > 0 ? length - 1 : 0) : length;
  const std::size_t remaining = v.bytes.size() - offset;
  const std::size_t n1 = std::min(room, remaining);
  std::memcpy(buffer, v.bytes.data() + offset, n1);
  if (text) static_cast<char*>(buffer)[n1] = '\0';
  // Moves on by what was delivered, so the next call resumes there. For 6 bytes read in binary
  // with length 4, offsets go 0, 4, 6 and the third call gives SQL_NO_DATA_FOUND.
  offset += n1;
  const bool more = n1 < remaining;
  *indicator = (more && noTotal && !text) ? SQL_NO_TOTAL : static_cast<SQLLEN>(remaining);
  if (more) s->diagnostics.push_back({"01004", "Data truncated"});
  return more ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // extern "C"

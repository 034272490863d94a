// Describing, binding and reading the columns of a result set.
#include "result_columns.h"

#include "columns.h"

namespace sablewick {

namespace {

// A record may keep one item per name (what a host does with two columns of
// one name is its own business): the distinct names so far are its least
// size.
void setRowSizes(std::vector<Column>& columns, ResultForm form) {
  std::uint32_t distinct = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i && form == ResultForm::records && !repeated; ++j)
      repeated =
          extension::hostStringView(columns[j].name) == extension::hostStringView(columns[i].name);
    if (!repeated) ++distinct;
    columns[i].rowSizeAfter = distinct;
  }
}

}  // namespace

SQLRETURN describeColumns(const HostSession& session, SQLHSTMT stmt, SQLSMALLINT count,
                          ResultForm form, std::vector<Column>& columns) {
  columns.resize(count);
  bool anyLong = false;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    Column& c = columns[i];
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const SQLUSMALLINT number = i + 1;
    const SQLRETURN described = whileExecuting(session, [&] {
      return SQLDescribeCol(stmt, number, name, sizeof name, &nameLength, &type, &size, &digits,
                            &nullable);
    });
    if (!succeeded(described)) return described;
    name[sizeof name - 1] = '\0';
    const char* columnName = reinterpret_cast<const char*>(name);
    const long length = columnBufferLength(type, size, columnName);
    if (anyLong || length == kLongColumn) {
      anyLong = true;
      c.mode = type == SQL_LONGVARBINARY ? ColumnMode::longBinary : ColumnMode::longText;
    } else {
      c.bound.assign(static_cast<std::size_t>(length) + 1, '\0');
      c.boundLength = length;
      const SQLRETURN bound =
          SQLBindCol(stmt, number, SQL_C_CHAR, c.bound.data(), length, &c.indicator);
      if (!succeeded(bound)) return bound;
    }
    if (form == ResultForm::records) c.name = extension::makeHostString(columnName);
  }
  setRowSizes(columns, form);
  return SQL_SUCCESS;
}

SQLRETURN readValue(const HostSession& session, SQLHSTMT stmt, ResultForm form,
                    std::vector<Column>& columns, SQLSMALLINT i) {
  Column& c = columns[i];
  const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
  c.ready.reset();
  const bool binary = c.mode == ColumnMode::longBinary;
  const DirectValue direct{&c.ready, binary ? std::size_t{4} : 0};
  const DirectValue* into = form == ResultForm::text ? nullptr : &direct;
  if (c.mode != ColumnMode::bound)
    return readPieces(session, stmt, number, !binary, c.pieces, c.indicator, c.received, into);
  c.spilled = c.indicator == SQL_NO_TOTAL || c.indicator >= c.boundLength;
  if (!c.spilled) return SQL_SUCCESS;
  return readPieces(session, stmt, number, true, c.pieces, c.indicator, c.received, into);
}

}  // namespace sablewick

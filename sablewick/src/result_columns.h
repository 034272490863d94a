// The columns of one result set: describing and binding them once per
// result, and completing each column's value after a fetch.
#pragma once

#include <cstdint>
#include <vector>

#include "column_values.h"
#include "statement.h"

namespace sablewick {

// More columns than this are refused before any is read.
constexpr SQLSMALLINT kMaxColumns = 200;

// Describes columns 1 to count and binds those of bounded size (a long
// column makes every later one long too: once one column is read with
// SQLGetData, every later one must be). Form records keeps each column's
// name, and each column the least size of a row once its value is in. The failing call's
// return code when SQLDescribeCol or SQLBindCol fails (its diagnostic is
// then on the statement), SQL_SUCCESS otherwise.
SQLRETURN describeColumns(const HostSession& session, SQLHSTMT stmt, SQLSMALLINT count,
                          ResultForm form, std::vector<Column>& columns);

// Completes the value of columns[i] after a fetch: long columns are read,
// and a bound value the fetch had to cut (longer than its type's text, as
// SQLite's undeclared sizes allow) is read again whole. In the forms lists
// and records a long value goes straight into a handle of its own
// (Column::ready). Gives the return code of the last read.
SQLRETURN readValue(const HostSession& session, SQLHSTMT stmt, ResultForm form,
                    std::vector<Column>& columns, SQLSMALLINT i);

}  // namespace sablewick

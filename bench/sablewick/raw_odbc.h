// The raw platform work each sablewick benchmark compares against: plain
// ODBC calls on a given connection, with no host in sight.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace bench {

// A connection of the benchmark's own (for connecting and setting up tables).
struct OwnConnection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open(const std::string& dataSource, const std::string& user, const std::string& password);
  ~OwnConnection();
};

// Runs a statement and drops it; false when it failed.
bool exec(SQLHDBC dbc, const std::string& sql);
// Binds every column as text (32 bytes) and fetches every row; gives the row count.
long fetchAll(SQLHDBC dbc, const std::string& sql);
// Rows of values as a user's program keeps them: each value copied into a
// string of its own ("NULL" for none), each row a vector of them.
using Rows = std::vector<std::vector<std::string>>;
// The same fetch, every value kept in rows (emptied first); gives the row count.
long fetchRows(SQLHDBC dbc, const std::string& sql, Rows& rows);
// The same fetch, every value's bytes followed by columnSeparator and every
// row by rowSeparator, into one text (the check of a library's result).
std::string fetchText(SQLHDBC dbc, const std::string& sql, const std::string& columnSeparator,
                      const std::string& rowSeparator);
// Column 1 of the first row as a number (0 when there is none).
long scalar(SQLHDBC dbc, const std::string& sql);
// Reads column 1 of every row with SQLGetData: a piece of 8192 bytes, then
// the rest it told of in one piece (the SQLite driver's cost grows with the
// number of pieces), into `buffer`, which grows as needed and is kept from
// call to call, as a program of its own would keep it. Gives the bytes read.
std::size_t readLong(SQLHDBC dbc, const std::string& sql, std::vector<char>& buffer);
// The same into a buffer made and zero-filled for this call, as the host's
// allocation of the value would be.
std::size_t readLongFresh(SQLHDBC dbc, const std::string& sql);
// Prepares the statement and sends the bytes to its one marker in one SQLPutData.
void putBlob(SQLHDBC dbc, const std::string& sql, const std::string& bytes);

}  // namespace bench

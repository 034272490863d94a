// Owner types for the ODBC handles the library allocates. A connected
// connection handle is never owned by these: the connection table closes it
// (closeEntry), because it outlives the call that opened it.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include "owners/unique_any.h"

namespace sablewick {

inline void dropStatement(SQLHSTMT h) noexcept { SQLFreeStmt(h, SQL_DROP); }

using UniqueEnvironment = owners::UniqueAny<SQLHENV, &SQLFreeEnv>;
// An allocated but not connected connection handle.
using UniqueConnection = owners::UniqueAny<SQLHDBC, &SQLFreeConnect>;
using UniqueStatement = owners::UniqueAny<SQLHSTMT, &dropStatement>;

inline bool succeeded(SQLRETURN rc) noexcept {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace sablewick

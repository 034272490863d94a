// Owner types for the ODBC handles the library allocates. A connected
// connection handle is never owned by these: the connection table closes it
// (closeEntry), because it outlives the call that opened it.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>

namespace sablewick {

struct EnvironmentFree {
  void operator()(SQLHENV h) const noexcept { SQLFreeEnv(h); }
};
struct ConnectionFree {  // an allocated but not connected connection handle
  void operator()(SQLHDBC h) const noexcept { SQLFreeConnect(h); }
};
struct StatementDrop {
  void operator()(SQLHSTMT h) const noexcept { SQLFreeStmt(h, SQL_DROP); }
};

using UniqueEnvironment = std::unique_ptr<void, EnvironmentFree>;
using UniqueConnection = std::unique_ptr<void, ConnectionFree>;
using UniqueStatement = std::unique_ptr<void, StatementDrop>;

inline bool succeeded(SQLRETURN rc) noexcept {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace sablewick

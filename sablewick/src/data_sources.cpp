// findDataSource over the driver manager's user and system data sources.
#include "data_sources.h"

#include <cstring>

#include "error_text.h"

namespace sablewick {

// Asks the driver manager for one data source after another until a name matches, the list ends or
// a call fails; each of these appends one text and returns. The comparison is exact, so a name
// that differs only in case does not match.
void findDataSource(const HostServices* host, const char* name, ValueHandle text) noexcept {
  SQLHENV env = SQL_NULL_HENV;
  if (!succeeded(SQLAllocEnv(&env))) {
    reportOdbcError(host, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, text);
    return;
  }
  // Takes ownership only after the allocation succeeded; from here on every return frees the
  // environment.
  UniqueEnvironment environment(env);
  SQLCHAR found[33];
  SQLCHAR description[255];
  SQLSMALLINT foundLength = 0, descriptionLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    found[0] = '\0';
    const SQLRETURN rc = SQLDataSources(env, direction, found, sizeof found, &foundLength,
                                        description, sizeof description, &descriptionLength);
    if (rc == SQL_NO_DATA_FOUND && direction == SQL_FETCH_NEXT) {
      extension::pushstringonhandle(host, "false", text);
      return;
    }
    if (!succeeded(rc)) {
      reportOdbcError(host, env, SQL_NULL_HDBC, SQL_NULL_HSTMT, text);
      return;
    }
    // Keeps strcmp inside the buffer, whose 33 bytes hold 32 characters and the terminator.
    found[sizeof found - 1] = '\0';
    if (std::strcmp(reinterpret_cast<const char*>(found), name) == 0) {
      extension::pushstringonhandle(host, "true", text);
      return;
    }
    direction = SQL_FETCH_NEXT;
  }
}

}  // namespace sablewick

// The layer's environment and connection calls, its diagnostics and its
// data source list.
#include <cstring>

#include "fake_state.h"

using namespace faultodbc;

extern "C" {

// ---- the ODBC 2 calls sablewick makes: environments and connections
SQLRETURN SQL_API SQLAllocEnv(SQLHENV* env) {
  GUARD;
  FAULT("SQLAllocEnv", nullptr);
  *env = make<Handle>(0);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
  GUARD;
  enter("SQLFreeEnv", nullptr);
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  destroy(static_cast<Handle*>(env));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) {
  GUARD;
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  FAULT("SQLAllocConnect", static_cast<Handle*>(env));
  *dbc = make<Handle>(1);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
  GUARD;
  enter("SQLFreeConnect", nullptr);
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  destroy(static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLConnect", static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  if (const unsigned delay = disconnectDelay.load()) Sleep(delay);
  GUARD;
  enter("SQLDisconnect", nullptr);
  return isLive(dbc, 1) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
// Counted also by the way it ends the transaction: "SQLTransact(SQL_COMMIT)"
// or "SQLTransact(SQL_ROLLBACK)".
SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT type) {
  GUARD;
  if (!isLive(env, 0) || !isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  ++calls[type == SQL_COMMIT ? "SQLTransact(SQL_COMMIT)" : "SQLTransact(SQL_ROLLBACK)"];
  FAULT("SQLTransact", static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                           SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT capacity,
                           SQLSMALLINT* length) {
  GUARD;
  ++calls["SQLError"];
  Handle* h = static_cast<Handle*>(stmt ? stmt : dbc ? dbc : env);
  if (!h) return SQL_INVALID_HANDLE;
  if (!live.count(h)) return SQL_INVALID_HANDLE;
  if (h->diagnostics.empty()) return SQL_NO_DATA_FOUND;
  const Record r = h->diagnostics.front();
  h->diagnostics.pop_front();
  std::memcpy(state, r.state.c_str(), 6);
  *native = 42;
  copyName(r.message, message, capacity, length);
  return SQL_SUCCESS;
}
// SQL_DBMS_NAME: "Fake", a DBMS the library knows nothing of.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                             SQLSMALLINT* length) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLGetInfo", static_cast<Handle*>(dbc));
  if (type != SQL_DBMS_NAME || capacity < 5) return SQL_ERROR;
  std::memcpy(value, "Fake", 5);
  if (length) *length = 4;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  if (option != SQL_ATTR_CONNECTION_DEAD) return SQL_ERROR;
  *static_cast<SQLUINTEGER*>(value) = dead ? SQL_CD_TRUE : SQL_CD_FALSE;
  ++calls["SQLGetConnectOption"];
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLSetConnectOption", static_cast<Handle*>(dbc));
  // Counted also, and failed when scripted, as
  // "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)" or "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)".
  if (option == SQL_AUTOCOMMIT) {
    FAULT(value == SQL_AUTOCOMMIT_OFF ? "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)"
                                      : "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)",
          static_cast<Handle*>(dbc));
    return SQL_SUCCESS;
  }
  if (option != SQL_LOGIN_TIMEOUT) return SQL_ERROR;
  loginTimeout = static_cast<long>(value);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDataSources(SQLHENV env, SQLUSMALLINT direction, SQLCHAR* name,
                                 SQLSMALLINT nameCapacity, SQLSMALLINT* nameLength,
                                 SQLCHAR* description, SQLSMALLINT descriptionCapacity,
                                 SQLSMALLINT* descriptionLength) {
  GUARD;
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  FAULT("SQLDataSources", static_cast<Handle*>(env));
  if (direction == SQL_FETCH_FIRST) dataSourceNext = 0;
  if (dataSourceNext >= dataSources.size()) return SQL_NO_DATA_FOUND;
  copyName(dataSources[dataSourceNext++], name, nameCapacity, nameLength);
  copyName("scripted", description, descriptionCapacity, descriptionLength);
  return SQL_SUCCESS;
}

}  // extern "C"

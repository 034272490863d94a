// The control interface of the fault-injecting ODBC layer (faultodbc/odbc32.dll).
// The layer implements the ODBC 2 calls sablewick imports against a scripted
// result set, counts its handles, logs every call, and fails the n-th call of
// a function with a scripted return code and diagnostic records. Tests reach
// these functions with GetProcAddress on the loaded odbc32.dll.
#pragma once

extern "C" {
typedef void(__cdecl* FakeReset)();
// A result column of the scripted result set (SQL type code and size).
typedef void(__cdecl* FakeColumn)(const char* name, int sqlType, unsigned size);
// A row: count values, each lengths[i] bytes (-1 for NULL).
typedef void(__cdecl* FakeRow)(int count, const char* const* values, const int* lengths);
typedef void(__cdecl* FakeRowCount)(long rows);
// Long binary reads report SQL_NO_TOTAL instead of the remaining length.
typedef void(__cdecl* FakeNoTotal)(int on);
// The nth call (from 1, counted since the reset) of function returns rc and
// posts the records (state, message; a second pair when state2 is not null).
typedef void(__cdecl* FakeFail)(const char* function, int nth, int rc, const char* state,
                                const char* message, const char* state2, const char* message2);
// Whether SQL_ATTR_CONNECTION_DEAD says the connection is dead (asked with
// SQLGetConnectOption).
typedef void(__cdecl* FakeDead)(int on);
// The login time-out (seconds) the last SQLSetConnectOption set; -1 for none.
typedef long(__cdecl* FakeLoginTimeout)();
// Data source names for SQLDataSources, separated by ','; "" for none.
typedef void(__cdecl* FakeDataSources)(const char* names);
// Live handles of each kind.
typedef int(__cdecl* FakeLive)(int kind);  // 0 environment, 1 connection, 2 statement
// SQLDisconnect waits this many milliseconds before it answers (0: none), as
// a driver's close of a broken link may; the layer's other calls go on meanwhile.
typedef void(__cdecl* FakeDisconnectDelay)(unsigned milliseconds);
// How often function was called since the reset.
typedef int(__cdecl* FakeCalls)(const char* function);
// Bytes sent for marker i (from 1) by the last data-at-execution statement,
// and the length word bound to it.
typedef int(__cdecl* FakePutData)(int marker, char* out, int capacity);
typedef long(__cdecl* FakeParamLength)(int marker);
}

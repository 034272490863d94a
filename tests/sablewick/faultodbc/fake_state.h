// faultodbc/odbc32.dll: a stand-in for the ODBC driver manager that serves
// a scripted result set and fails chosen calls, so that sablewick.dll meets
// the answers real drivers give only by accident (SQL_STILL_EXECUTING, a
// lost link at execution, a fetch or commit that fails, several diagnostic
// records, SQL_NO_TOTAL) through the very calls it makes to a real driver.
// This header holds what its files share: the handles, the script, the call
// counts and the faults, all under one lock.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace faultodbc {

struct Record {
  std::string state, message;
};
struct Handle {
  int kind;  // 0 environment, 1 connection, 2 statement
  std::deque<Record> diagnostics;
};
struct Binding {
  SQLSMALLINT cType;
  char* buffer;
  SQLLEN length;
  SQLLEN* indicator;
};
struct Parameter {
  SQLPOINTER token;
  SQLLEN* lengthWord;
  SQLLEN lengthAtExecute = 0;  // read at SQLExecute: the word is the caller's, not ours
  std::string sent;
};
struct Statement : Handle {
  std::size_t row = 0;  // rows fetched so far
  std::map<int, Binding> bindings;
  std::map<int, std::size_t> readOffset;  // SQLGetData progress of the current row
  std::map<int, Parameter> parameters;
  int nextParameter = 0;  // data-at-execution: 0 before the first SQLParamData
  int markers = 0;        // "?" in the prepared text
  bool needData = false;
};
struct Value {
  bool null;
  std::string bytes;
};
struct Column {
  std::string name;
  SQLSMALLINT type;
  SQLULEN size;
};
struct Fault {
  int rc;
  std::vector<Record> records;
};

extern std::recursive_mutex mu;
extern std::set<Handle*> live;
extern std::vector<Column> columns;
extern std::vector<std::vector<Value>> rows;
extern SQLLEN rowCount;
extern bool noTotal;
extern bool dead;          // what SQL_ATTR_CONNECTION_DEAD answers
extern long loginTimeout;  // the last SQL_LOGIN_TIMEOUT set, -1 for none
extern std::vector<std::string> dataSources;
extern std::size_t dataSourceNext;
extern std::map<std::string, int> calls;
extern std::map<std::pair<std::string, int>, Fault> faults;
extern std::map<int, Parameter> lastParameters;
extern std::atomic<unsigned> disconnectDelay;  // ms; slept outside the lock

// Counts the call, clears the handle's diagnostics, and gives the scripted
// fault of this call if there is one.
const Fault* enter(const char* function, Handle* h);

template <class T>
T* make(int kind) {
  T* h = new T();
  h->kind = kind;
  live.insert(h);
  return h;
}
void destroy(Handle* h);
bool isLive(void* h, int kind);

void copyName(const std::string& s, SQLCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* length);

}  // namespace faultodbc

#define GUARD std::lock_guard<std::recursive_mutex> lock(mu)
#define FAULT(name, h) \
  if (const Fault* f = enter(name, h)) return f->rc

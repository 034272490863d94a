// sablewick's benchmarks: each measures a procedure against the raw ODBC
// calls doing the same work in the same process and prints the ratio.
//   lists     Execute "lists", 200 000 rows x 5 columns (SQLite)   vs bound SQLFetch loop
//   text      ReturnText over the same rows                        vs bound SQLFetch loop
//   long      a 1 MB long text value (SQLite)                      vs SQLGetData loop
//   blob      InsertBlob of 16 MB (SQLite)                         vs SQLPutData
//   pooled    SELECT 1 on a pooled PostgreSQL connection           vs raw statement / connect each
//   time threads   four host threads sharing .maxConnections 4          vs one thread
// Each figure is the median of several runs. The host runs with every check
// on (as in the tests); (a) is also measured with the host's checks off (a
// production-like host), and each line says which mode it measured.
// Usage: sablewick_bench.exe [lists|text|long|blob|pooled|threads ...] (all by default).
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vessory/host.h"

using namespace vessory;

namespace {

Host& host() { return Host::instance(); }
Library& lib() {
  static Library l("sablewick.dll");
  return l;
}

double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
// The median of an odd number of runs: steadier than the best one on a
// machine shared with other work.
double median(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(seconds(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void freeResult(const CallOutcome& o) {
  if (o.ok() && host().isHandle(o.resultValue)) host().disposeHandle(o.resultValue);
}
CallOutcome call(const std::string& proc, const std::vector<std::string>& texts) {
  std::vector<Argument> a;
  for (const auto& t : texts) a.push_back(Argument::Text(t));
  return lib().call(proc, a);
}

struct Raw {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool open(const std::string& ds, const std::string& user, const std::string& pw) {
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    return SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)ds.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(),
                                    SQL_NTS, (SQLCHAR*)pw.c_str(), SQL_NTS));
  }
  ~Raw() {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeConnect(dbc);
    }
    if (env) SQLFreeEnv(env);
  }
  void exec(const std::string& sql) {
    SQLHSTMT s;
    SQLAllocStmt(dbc, &s);
    SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeStmt(s, SQL_DROP);
  }
  // Binds every column as text and fetches every row; gives the row count.
  long fetchAll(const std::string& sql) {
    SQLHSTMT s;
    SQLAllocStmt(dbc, &s);
    SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    std::vector<std::vector<char>> buffers(n, std::vector<char>(32));
    std::vector<SQLLEN> ind(n);
    for (int i = 0; i < n; ++i) SQLBindCol(s, i + 1, SQL_C_CHAR, buffers[i].data(), 32, &ind[i]);
    long rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) ++rows;
    SQLFreeStmt(s, SQL_DROP);
    return rows;
  }
  std::size_t readLong(const std::string& sql) {
    SQLHSTMT s;
    SQLAllocStmt(dbc, &s);
    SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::vector<char> buffer(8193);
    std::size_t total = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
      SQLLEN ind = 0;
      std::size_t offset = 0;
      SQLRETURN rc;
      do {
        if (buffer.size() < offset + 8193) buffer.resize(offset + 8193);
        rc = SQLGetData(s, 1, SQL_C_CHAR, buffer.data() + offset, 8193, &ind);
        offset += 8192;
      } while (rc == SQL_SUCCESS_WITH_INFO);
      total += strnlen(buffer.data(), buffer.size());
    }
    SQLFreeStmt(s, SQL_DROP);
    return total;
  }
  void putBlob(const std::string& sql, const std::string& bytes) {
    SQLHSTMT s;
    SQLAllocStmt(dbc, &s);
    SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLLEN len = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes.size()));
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, bytes.size(), 0,
                     (SQLPOINTER)1, 0, &len);
    SQLPOINTER token;
    SQLExecute(s);
    SQLParamData(s, &token);
    SQLPutData(s, (SQLPOINTER)bytes.data(), bytes.size());
    SQLParamData(s, &token);
    SQLTransact(env, dbc, SQL_COMMIT);
    SQLFreeStmt(s, SQL_DROP);
  }
};

// The PostgreSQL password: the file VESSORY_PG_PASSWORD_FILE names, else
// build/run/pg-password next to the build's bin directory.
std::string pgPassword() {
  const char* f = std::getenv("VESSORY_PG_PASSWORD_FILE");
  std::string p = f ? f : "";
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  if (p.empty()) {
    char exe[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    for (int up = 0; up < 2 && dir.find_last_of("\\/") != std::string::npos; ++up)
      dir.resize(dir.find_last_of("\\/"));
    p = dir + "\\run\\pg-password";  // <build>/bin/x.exe -> <build>/run/pg-password
  }
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> wanted;  // benchmarks named on the command line; empty: all
bool want(const char* name) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

void report(const char* what, double mine, double raw, const char* goal) {
  std::printf("%-58s %8.3f s vs %8.3f s  ratio %6.2f  (goal %s)%s\n", what, mine, raw, mine / raw,
              goal, host().checks() ? "" : "  [lean host]");
}

void longBench(Raw& raw, const std::string& ds);
void blobBench(Raw& raw, const std::string& ds);

void sqliteBenches() {
  if (!want("lists") && !want("text") && !want("long") && !want("blob")) return;
  const std::string ds = "SablewickTest";
  host().setLong("user.prefs_odbc.datasources.SablewickTest.maxConnections", 4);
  Raw raw;
  if (!raw.open(ds, "", "")) {
    std::printf("SQLite data source %s not available\n", ds.c_str());
    return;
  }
  if (raw.fetchAll("select id from sw_bench") != 200000) {
    raw.exec("drop table if exists sw_bench");
    raw.exec(
        "create table sw_bench (id integer, name varchar(20), price real, code varchar(8), k "
        "integer)");
    raw.exec(
        "insert into sw_bench with recursive c(x) as (select 1 union all select x + 1 from c "
        "where x < 200000) select x, 'name' || x, x * 1.5, 'abc', x % 7 from c");
    raw.exec("drop table if exists sw_bench_big");
    raw.exec("create table sw_bench_big (t text)");
    raw.exec("insert into sw_bench_big select hex(zeroblob(524288))");
    raw.exec("drop table if exists sw_bench_blob");
    raw.exec("create table sw_bench_blob (b blob)");
  }
  const std::string q = "select id, name, price, code, k from sw_bench";
  const double rawFetch = median(3, [&] { raw.fetchAll(q); });
  if (want("lists")) {
    const auto lists = [&] { freeResult(call("Execute", {ds, "", "", q, "lists", "", ""})); };
    report("(a) Execute lists, 200000 x 5 (SQLite) / raw fetch", median(5, lists), rawFetch,
           "< 1.3");
    host().setChecks(false);
    report("(a) the same, lean host", median(5, lists), rawFetch, "< 1.3");
    host().setChecks(true);
  }
  if (want("text")) {
    const double text = median(3, [&] {
      freeResult(call("ReturnText", {ds, "", "", q, "", ",", "\r"}));
    });
    report("    ReturnText, 200000 x 5 (SQLite) / raw fetch", text, rawFetch, "< 1.3");
  }
  if (want("long")) longBench(raw, ds);
  if (want("blob")) blobBench(raw, ds);
}

void longBench(Raw& raw, const std::string& ds) {
  const std::string big = "select t from sw_bench_big";
  const double rawLong = median(5, [&] { raw.readLong(big); });
  const double mineLong = median(5, [&] {
    freeResult(call("Execute", {ds, "", "", big, "lists", "", ""}));
  });
  report("(c) Execute of a 1 MB long text / raw SQLGetData loop", mineLong, rawLong, "< 1.2");
}

void blobBench(Raw& raw, const std::string& ds) {
  const std::string blob(16 << 20, 'b');
  const std::string ins = "insert into sw_bench_blob values (?)";
  const double rawBlob = median(3, [&] { raw.putBlob(ins, blob); });
  const HostValue item = host().data("????", blob);
  const HostValue list = host().list({item});
  const double mineBlob = median(3, [&] {
    std::vector<Argument> a = {Argument::Text(ds), Argument::Text(""), Argument::Text(""),
                               Argument::Text(ins), Argument::List(list.contents)};
    freeResult(lib().call("InsertBlob", a));
  });
  host().dispose(list);
  report("    InsertBlob of 16 MB (SQLite) / raw SQLPutData", mineBlob, rawBlob, "< 1.1");
  raw.exec("delete from sw_bench_blob");
}

void pooledBench(Raw& raw, const std::string& pw, const std::vector<std::string>& one);
void threadsBench(const std::string& pw);

void postgresBenches() {
  if (!want("pooled") && !want("threads")) return;
  const std::string pw = pgPassword();
  Raw raw;
  if (pw.empty() || !raw.open("VessoryPg", "vessory", pw)) {
    std::printf("PostgreSQL not available (VESSORY_PG_PASSWORD_FILE): skipped (b) and (d)\n");
    return;
  }
  host().setLong("user.prefs_odbc.datasources.VessoryPg.maxConnections", 4);
  const std::vector<std::string> one = {"VessoryPg", "vessory", pw, "select 1", "lists", "", ""};
  freeResult(call("Execute", one));  // the pooled connection
  if (want("pooled")) pooledBench(raw, pw, one);
  if (want("threads")) threadsBench(pw);
  call("DisconnectAll", {});
}

void pooledBench(Raw& raw, const std::string& pw, const std::vector<std::string>& one) {
  const int n = 2000;
  const double pooled = median(3, [&] {
    for (int i = 0; i < n; ++i) freeResult(call("Execute", one));
  });
  const double rawStmt = median(3, [&] {
    for (int i = 0; i < n; ++i) raw.fetchAll("select 1");
  });
  report("(b) SELECT 1 pooled Execute / raw statement (x2000)", pooled, rawStmt, "< 1.3");
  const int m = 50;
  const double connectEach = seconds([&] {
    for (int i = 0; i < m; ++i) {
      Raw r;
      r.open("VessoryPg", "vessory", pw);
      r.fetchAll("select 1");
    }
  });
  std::printf("%-58s %8.3f ms vs %8.3f ms  speed-up %6.1fx  (goal >= 100x)\n",
              "    SELECT 1 pooled / connect-run-disconnect", pooled / n * 1000,
              connectEach / m * 1000, (connectEach / m) / (pooled / n));
}

void threadsBench(const std::string& pw) {
  const std::vector<std::string> work = {
      "VessoryPg", "vessory", pw, "select 1 from pg_sleep(0.002)", "lists", "", ""};
  const int per = 150;
  const double single = seconds([&] {
    for (int i = 0; i < per; ++i) freeResult(call("Execute", work));
  });
  const double four = seconds([&] {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < per; ++i) freeResult(call("Execute", work));
      });
    for (auto& t : ts) t.join();
  });
  std::printf("%-58s %8.1f /s vs %8.1f /s  ratio %6.2f  (goal >= 3)\n",
              "(d) four threads, .maxConnections 4 / one thread", 4 * per / four, per / single,
              (4 * per / four) / (per / single));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) wanted.push_back(argv[i]);
  for (const auto& w : wanted) {
    static const char* const known[] = {"lists", "text", "long", "blob", "pooled", "threads"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return w == k; }) ==
        std::end(known)) {
      std::printf("usage: sablewick_bench.exe [lists|text|long|blob|pooled|threads ...]\n");
      return 2;
    }
  }
  if (!lib().loaded()) {
    std::printf("cannot load sablewick.dll\n");
    return 1;
  }
  std::printf(
      "host mode: checked (guard bytes, leak and lock accounting on) unless a line says"
      " [lean host]; medians\n");
  sqliteBenches();
  postgresBenches();
  call("DisconnectAll", {});
  return 0;
}

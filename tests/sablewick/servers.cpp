// The project's database servers as the tests reach them outside the library
// (in the program that talks to the real driver manager only): statements on
// connections of a test's own, whether a server can be used, its script run
// to stop, start or restart it, a silent listener and a data source for it.
#include <winsock2.h>
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.h"

namespace sablewick_test {

namespace {

SQLCHAR* sqlText(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// The first column of the first row of sql on dbc; "" for none, "failed".
std::string firstValue(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocStmt(dbc, &stmt))) return "failed";
  std::string out = SQL_SUCCEEDED(SQLExecDirect(stmt, sqlText(sql), SQL_NTS)) ? "" : "failed";
  if (out.empty() && SQL_SUCCEEDED(SQLFetch(stmt))) {
    char buffer[256] = {};
    SQLLEN ind = 0;
    SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind);
    out = buffer;
  }
  SQLFreeStmt(stmt, SQL_DROP);
  return out;
}

// Empty when the server behind b answers "select 1" on a connection of the
// test's own, else why not. Nothing of the library or the host is touched,
// so asking leaves nothing behind for the case that asked.
std::string reachable(const Backend& b, const char* passwordFile, const char* script) {
  if (b.password().empty())
    return std::string("no ") + b.name + " password (" + passwordFile + "): the server script " +
           script + " has not run";
  const std::string answer = rawStatement(b, "select 1");
  if (answer != "1") return b.name + " is not reachable through " + b.dataSource + ": " + answer;
  return std::string();
}

std::string buildPath() {
  const char* build = std::getenv("VESSORY_BUILD");
  return build ? build : "";
}

}  // namespace

RawConnection::RawConnection(const Backend& b) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  env_ = env;
  dbc_ = dbc;
  open_ = SQL_SUCCEEDED(SQLConnect(dbc, sqlText(b.dataSource), SQL_NTS, sqlText(b.user()), SQL_NTS,
                                   sqlText(b.password()), SQL_NTS));
}

RawConnection::~RawConnection() {
  if (open_) SQLDisconnect(dbc_);
  SQLFreeConnect(dbc_);
  SQLFreeEnv(env_);
}

std::string RawConnection::query(const std::string& sql) {
  return open_ ? firstValue(dbc_, sql) : "connect failed";
}

std::string rawStatement(const Backend& b, const std::string& sql) {
  RawConnection c(b);
  return c.query(sql);
}

std::string postgresUnavailable() {
  static const std::string why =
      reachable(postgresBackend(), "VESSORY_PG_PASSWORD_FILE", "scripts/services.d/50-postgres.sh");
  return why;
}

std::string mariadbUnavailable() {
  static const std::string why = reachable(mariadbBackend(), "VESSORY_MARIADB_PASSWORD_FILE",
                                           "scripts/services.d/60-mariadb.sh");
  return why;
}

std::string pgbouncerUnavailable() {
  static const std::string why = reachable(pgbouncerBackend(), "VESSORY_PG_PASSWORD_FILE",
                                           "scripts/services.d/55-pgbouncer.sh");
  return why;
}

void BackendTest::SetUp() {
  SablewickTest::SetUp();
  const Backend& b = GetParam();
  if (b.postgres || b.mariadb) {
    const std::string part = b.pooler ? "pgbouncer" : b.postgres ? "postgres" : "mariadb";
    const std::string why = b.pooler     ? pgbouncerUnavailable()
                            : b.postgres ? postgresUnavailable()
                                         : mariadbUnavailable();
    if (!why.empty()) return missingServer(part, why);
  }
  setLimit(GetParam().dataSource, 4);
}

std::string shellWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string serverScript(const Backend& b, const std::string& verb) {
  const std::string build = buildPath();
  const char* root = std::getenv("VESSORY_ROOT");
  if (build.empty() || !root) return "VESSORY_BUILD and VESSORY_ROOT name the servers";
  const std::string port = b.postgres ? "pg" : "mariadb";
  std::ifstream portFile("Z:" + build + "/run/" + port + "-port");
  std::string number;
  std::getline(portFile, number);
  if (number.empty()) return "no " + port + "-port in the build's run folder";
  const std::string script = std::string(root) + "/scripts/services.d/" +
                             (b.postgres ? "50-postgres.sh" : "60-mariadb.sh");
  // Wine does not wait for a Unix program it starts: the command leaves its
  // exit status in a mark file of the build tree when it is done.
  static std::atomic<int> serial{0};
  const std::string mark = build + "/run/sablewick-tests-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(++serial) + ".status";
  const std::string winMark = "Z:" + mark;
  DeleteFileA(winMark.c_str());
  const std::string portVariable = b.postgres ? "VESSORY_PG_PORT" : "VESSORY_MARIADB_PORT";
  // Every path in single quotes for the shell; the whole in double quotes for
  // Wine's command line, which no path here holds.
  std::string command = "/bin/sh -c \"VESSORY_BUILD=" + shellWord(build) + " " + portVariable +
                        "=" + shellWord(number) + " /bin/bash " + shellWord(script) + " " + verb +
                        " >/dev/null 2>&1; echo $? >" + shellWord(mark + ".part") + "; mv " +
                        shellWord(mark + ".part") + " " + shellWord(mark) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return "the shell did not start: " + std::to_string(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const bool ended =
      pollUntil([&] { return GetFileAttributesA(winMark.c_str()) != INVALID_FILE_ATTRIBUTES; },
                std::chrono::minutes(2));
  if (!ended) return "the server script (" + verb + ") did not end within two minutes";
  std::ifstream statusFile(winMark);
  std::string status;
  std::getline(statusFile, status);
  statusFile.close();
  DeleteFileA(winMark.c_str());
  return status == "0" ? "" : "the server script (" + verb + ") failed: " + status;
}

SilentListener::SilentListener() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  socket_ = s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  port_ = ntohs(address.sin_port);
}

bool SilentListener::accepted() {
  const SOCKET client = ::accept(static_cast<SOCKET>(socket_), nullptr, nullptr);
  if (client != INVALID_SOCKET) clients_.push_back(client);
  return !clients_.empty();
}

SilentListener::~SilentListener() {
  for (std::uintptr_t c : clients_) closesocket(static_cast<SOCKET>(c));
  if (socket_ != ~std::uintptr_t{0}) closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

namespace {
// The project's own data sources' file (the system file), never the user's.
std::string iniPath() {
  const char* dir = std::getenv("ODBCSYSINI");
  return dir ? std::string("Z:") + dir + "/odbc.ini" : "";
}
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Replaces the file's contents whole: a reader sees the old file or the new.
bool replaceWhole(const std::string& path, const std::string& contents) {
  const std::string part = path + ".sablewick-part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) return false;
  }
  return MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
// The file without the section [name] (up to the next section).
std::string withoutSection(const std::string& ini, const std::string& name) {
  const std::string head = "\n[" + name + "]\n";
  const std::size_t at = ini.find(head);
  if (at == std::string::npos) return ini;
  const std::size_t next = ini.find("\n[", at + head.size());
  return ini.substr(0, at) + (next == std::string::npos ? "\n" : ini.substr(next));
}
}  // namespace

ExtraDataSource::ExtraDataSource(const std::string& name, const std::string& lines) : name_(name) {
  const std::string path = iniPath();
  if (path.empty()) return;
  std::string ini = withoutSection(readWhole(path), name);
  if (!ini.empty() && ini.back() != '\n') ini += '\n';
  added_ = replaceWhole(path, ini + "\n[" + name + "]\n" + lines);
}

ExtraDataSource::~ExtraDataSource() {
  if (added_) replaceWhole(iniPath(), withoutSection(readWhole(iniPath()), name_));
}

}  // namespace sablewick_test

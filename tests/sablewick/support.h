// Shared pieces of sablewick's tests: the library loaded once per process,
// calls by name with text arguments, the backends the behaviour suite runs
// on, and readers of results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vessory/imports.h"
#include "vessory/polling.h"
#include "vessory/testing.h"

namespace sablewick_test {

vessory::Library& library();

// The text a statement or Connect gives when the pool semaphore cannot be had.
inline constexpr char kLockFailure[] =
    "{error} Error attempting to lock odbcConn semaphore.  Please report this to "
    "support@vessory.example";

// Calls a procedure with text arguments and checks the host's books.
vessory::CallOutcome callText(const std::string& procedure, const std::vector<std::string>& args);

// A database the behaviour suite runs on.
struct Backend {
  std::string name;        // for test names
  std::string dataSource;  // the ODBC data source
  bool postgres;
  bool mariadb = false;
  bool pooler = false;  // PostgreSQL reached through the project's PgBouncer
  bool sqlite() const { return !postgres && !mariadb; }
  std::string user() const;
  std::string password() const;  // the servers': read from the file the server script made
  std::string binaryType() const {
    return postgres ? "bytea" : mariadb ? "longblob" : "LONGVARBINARY";
  }
  std::string blobType() const { return postgres ? "bytea" : mariadb ? "longblob" : "BLOB"; }
  std::string hexOf(const std::string& column) const {
    return postgres ? "encode(" + column + ", 'hex')" : "lower(hex(" + column + "))";
  }
};

const Backend& sqliteBackend();
const Backend& postgresBackend();
const Backend& mariadbBackend();
// PostgreSQL behind the project's PgBouncer, in transaction and session mode.
const Backend& pgbouncerBackend();
const Backend& pgbouncerSessionBackend();
// Empty when PostgreSQL (MariaDB, PgBouncer) can be used, else why not.
std::string postgresUnavailable();
std::string mariadbUnavailable();
std::string pgbouncerUnavailable();
// Whether VESSORY_ALLOW_MISSING (comma-separated: postgres,mariadb,...) lets
// the cases on PART skip when it is missing; they fail otherwise.
bool missingAllowed(const std::string& part);
// Ends the calling SetUp for a server on PART that cannot be used (why):
// skipped when missingAllowed(part), failed otherwise.
void missingServer(const std::string& part, const std::string& why);

// The library's calendar (its GetSystemTimeAsFileTime), frozen for the life
// of the object at the moment it was made and moved on only by advance():
// how the cleaner's cases age connections without waiting for them, and
// without a second of the real clock ticking between two of their steps.
// reads() counts the library's readings of it since the object was made.
class FrozenCalendar {
 public:
  explicit FrozenCalendar(HMODULE module);
  ~FrozenCalendar();
  void advance(int seconds);
  int reads() const;
  explicit operator bool() const { return static_cast<bool>(replacement_); }

 private:
  vessory::ImportReplacement replacement_;
};

// The library's idle clock (its GetTickCount), frozen for the life of the
// object at the moment it was made and moved on only by advance(): a case
// sees an entry's idle time pass the validation window exactly when it says
// so, and never by accident of a slow machine.
class IdleClock {
 public:
  explicit IdleClock(HMODULE module);
  ~IdleClock();
  void advance(unsigned milliseconds);
  explicit operator bool() const { return static_cast<bool>(replacement_); }

 private:
  vessory::ImportReplacement replacement_;
};
// Longer than the library's validation window (250 ms).
inline constexpr unsigned kBeyondValidationWindow = 1000;

// A call of an export made straight with a service table of the test's own
// (a host double that wraps the stand-in's services): text arguments copied
// into the block, the answer's low byte, and the block for its result.
struct DirectCall {
  explicit DirectCall(const std::vector<std::string>& texts);
  std::vector<std::string> args;
  ProcCallBlock block{};
  bool run(const char* procedure, const HostServices* table);
};

// Sets ".maxConnections" of a data source.
void setLimit(const std::string& dataSource, int maxConnections);

// The fixture of every case: a clean host before, and the connection table
// emptied afterwards.
class SablewickTest : public vessory::HostTest {
 protected:
  void TearDown() override;
};

// A case of the behaviour suite: failed with the reason when the backend's
// server cannot be used here (skipped if missingAllowed("postgres") or
// missingAllowed("mariadb")), and the backend's data source limited to 4.
class BackendTest : public SablewickTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override;
  const Backend& b() { return GetParam(); }
};

// Execute on a backend; the outcome's result is the test's to free.
vessory::CallOutcome execute(const Backend& b, const std::string& sql,
                             const std::string& form = "lists", const std::string& columnSep = "",
                             const std::string& rowSep = "");
// Runs statements that must succeed (setup of tables); fails the test otherwise.
void run(const Backend& b, const std::string& sql);
// InsertBlob of the items (which the call's list takes over) on a backend;
// gives the result text.
std::string insertBlob(const Backend& b, const std::string& sql,
                       const std::vector<HostValue>& items);
// ---- The real servers (servers.cpp: not in the fault-injecting layer's program)

// A statement on a connection of the test's own, outside the library: the
// first column of its first row, "" for none, "failed" or "connect failed".
std::string rawStatement(const Backend& b, const std::string& sql);

// A connection of the test's own, held open (a lock it holds lives as long).
class RawConnection {
 public:
  explicit RawConnection(const Backend& b);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool open() const { return open_; }
  // As rawStatement, on this connection.
  std::string query(const std::string& sql);

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  bool open_ = false;
};

// The tests' one bounded wait (20 s unless a case says otherwise).
using vessory::pollUntil;

// Runs the backend's server script (scripts/services.d) with "stop", "start"
// or "restart" on the port the server has now, and waits for it to end (at
// most two minutes). Empty on success, else what went wrong.
std::string serverScript(const Backend& b, const std::string& verb);

// The shell's quoting of one word: in single quotes, so blanks and every
// other character but the single quote stand for themselves.
std::string shellWord(const std::string& word);

// A TCP listener on 127.0.0.1 (a port the system picks) that the kernel
// completes connections for and that never sends a byte: a server that
// accepts and stays silent.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  // Whether a client has connected (taken from the queue and kept open).
  bool accepted();

 private:
  std::uintptr_t socket_ = ~std::uintptr_t{0};
  std::vector<std::uintptr_t> clients_;
  int port_ = 0;
};

// A data source [name] added to the project's ODBC configuration (the
// system file $ODBCSYSINI/odbc.ini, in the build tree) for the object's
// life, with the lines given; the file is replaced whole each time (write,
// then rename), so that a program reading it at the same moment sees it
// either way.
class ExtraDataSource {
 public:
  ExtraDataSource(const std::string& name, const std::string& lines);
  ~ExtraDataSource();
  ExtraDataSource(const ExtraDataSource&) = delete;
  ExtraDataSource& operator=(const ExtraDataSource&) = delete;
  explicit operator bool() const { return added_; }

 private:
  std::string name_;
  bool added_ = false;
};
// describeResult, then the result freed.
std::string describeAndFree(const vessory::CallOutcome& outcome);

// The listing ViewConnections gives now.
std::string viewConnections();
// Number of table entries holding a connection, from the listing.
int openEntries();

}  // namespace sablewick_test

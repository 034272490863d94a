// Shared pieces of sablewick's tests: the library loaded once per process,
// calls by name with text arguments, the backends the behaviour suite runs
// on, and readers of results.
#pragma once

#include <string>
#include <vector>

#include "vessory/imports.h"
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
// Empty when PostgreSQL (MariaDB) can be used, else why not.
std::string postgresUnavailable();
std::string mariadbUnavailable();
// Whether VESSORY_ALLOW_MISSING (comma-separated: postgres,mariadb,...) lets
// the cases on PART skip when it is missing; they fail otherwise.
bool missingAllowed(const std::string& part);
// Ends the calling SetUp for a server on PART that cannot be used (why):
// skipped when missingAllowed(part), failed otherwise.
void missingServer(const std::string& part, const std::string& why);

// The library's calendar (its GetSystemTimeAsFileTime) runs ahead of the real
// one for the life of the object, by as many seconds as advance() added: how
// the cleaner's cases age connections without waiting for them. reads()
// counts the library's readings of it since the object was made.
class CalendarAhead {
 public:
  explicit CalendarAhead(HMODULE module);
  ~CalendarAhead();
  void advance(int seconds);
  int reads() const;
  explicit operator bool() const { return static_cast<bool>(replacement_); }

 private:
  vessory::ImportReplacement replacement_;
};

// Sets ".maxConnections" (and optionally the cleaner's settings) of a data source.
void setLimit(const std::string& dataSource, int maxConnections);

// The fixture of every case: a clean host, the data source's limit set, and
// the connection table emptied afterwards.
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
// A statement on a connection of the test's own, outside the library: the
// first column of its first row, "" for none, "failed" or "connect failed"
// (raw_statement.cpp: not in the fault-injecting layer's program).
std::string rawStatement(const Backend& b, const std::string& sql);
// describeResult, then the result freed.
std::string describeAndFree(const vessory::CallOutcome& outcome);

// The listing ViewConnections gives now.
std::string viewConnections();
// Number of table entries holding a connection, from the listing.
int openEntries();

}  // namespace sablewick_test

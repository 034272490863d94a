// Shared pieces of sablewick's tests.
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vessory/server_password.h"

namespace sablewick_test {

vessory::Library& library() {
  static vessory::Library lib("sablewick.dll");
  return lib;
}

vessory::CallOutcome callText(const std::string& procedure, const std::vector<std::string>& args) {
  std::vector<vessory::Argument> arguments;
  for (const std::string& a : args) arguments.push_back(vessory::Argument::Text(a));
  vessory::CallOutcome outcome = library().call(procedure, arguments);
  EXPECT_CLEAN(outcome);
  EXPECT_TRUE(outcome.ok()) << procedure << " returned false";
  EXPECT_EQ(8u, outcome.argumentBytesRemoved) << procedure << " must remove its two arguments";
  return outcome;
}

std::string Backend::user() const { return postgres ? "vessory" : ""; }
std::string Backend::password() const { return postgres ? vessory::postgresPassword() : ""; }

const Backend& sqliteBackend() {
  static const Backend b{"SQLite", "SablewickTest", false};
  return b;
}
const Backend& postgresBackend() {
  static const Backend b{"PostgreSQL", "VessoryPg", true};
  return b;
}

bool missingAllowed(const std::string& part) {
  const char* list = std::getenv("VESSORY_ALLOW_MISSING");
  return list && ("," + std::string(list) + ",").find("," + part + ",") != std::string::npos;
}

std::string postgresUnavailable() {
  static const std::string why = [] {
    if (postgresBackend().password().empty())
      return std::string(
          "no PostgreSQL password (VESSORY_PG_PASSWORD_FILE): the server script "
          "scripts/services.d/50-postgres.sh has not run");
    vessory::Host::instance().setLong("user.prefs_odbc.datasources.VessoryPg.maxConnections", 4);
    vessory::CallOutcome o =
        callText("ReturnText",
                 {"VessoryPg", "vessory", postgresBackend().password(), "select 1", "", "", ""});
    const std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    vessory::Host::instance().reset();
    if (text != "1") return "PostgreSQL is not reachable through VessoryPg: " + text;
    return std::string();
  }();
  return why;
}

void setLimit(const std::string& dataSource, int maxConnections) {
  vessory::Host::instance().setLong("user.prefs_odbc.datasources." + dataSource + ".maxConnections",
                                    maxConnections);
}

void SablewickTest::TearDown() {
  vessory::CallOutcome o = library().call("DisconnectAll", {});
  EXPECT_CLEAN(o);
  vessory::HostTest::TearDown();
}

void BackendTest::SetUp() {
  SablewickTest::SetUp();
  if (GetParam().postgres) {
    const std::string why = postgresUnavailable();
    if (!why.empty() && missingAllowed("postgres")) GTEST_SKIP() << why;
    if (!why.empty()) FAIL() << why;
  }
  setLimit(GetParam().dataSource, 4);
}

vessory::CallOutcome execute(const Backend& b, const std::string& sql, const std::string& form,
                             const std::string& columnSep, const std::string& rowSep) {
  return callText("Execute", {b.dataSource, b.user(), b.password(), sql, form, columnSep, rowSep});
}

void run(const Backend& b, const std::string& sql) {
  vessory::CallOutcome o = execute(b, sql);
  const std::string d = vessory::describeResult(o);
  vessory::disposeResult(o);
  EXPECT_EQ(std::string::npos, d.find("{error}")) << sql << "\n" << d;
}

std::string describeAndFree(const vessory::CallOutcome& outcome) {
  std::string d = vessory::describeResult(outcome);
  vessory::disposeResult(outcome);
  return d;
}

std::string viewConnections() {
  vessory::CallOutcome o = callText("ViewConnections", {});
  std::string text = vessory::resultText(o);
  vessory::disposeResult(o);
  return text;
}

int openEntries() {
  const std::string view = viewConnections();
  int n = 0;
  for (std::size_t at = view.find(" - "); at != std::string::npos; at = view.find(" - ", at + 1))
    ++n;
  return n;
}

}  // namespace sablewick_test

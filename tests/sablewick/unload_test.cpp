// Unloading the library closes nothing: what integrators are told. A copy of
// sablewick.dll under a name of its own is loaded by nobody else, so
// FreeLibrary unloads it for good (the suite's own copy stays loaded).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "vessory/testing.h"

namespace sablewick_test {
namespace {

std::string moduleFolder(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

// The text of a call on the copy; its result freed.
std::string callOn(vessory::Library& lib, const std::string& procedure,
                   const std::vector<std::string>& texts) {
  std::vector<vessory::Argument> args;
  for (const std::string& t : texts) args.push_back(vessory::Argument::Text(t));
  const vessory::CallOutcome o = lib.call(procedure, args);
  EXPECT_CLEAN(o);
  const std::string text =
      o.resultLetter == 'I' ? std::to_string(o.resultValue) : vessory::resultText(o);
  vessory::disposeResult(o);
  return text;
}

// Whether the module of that name is gone within a few seconds (the
// library's connect thread lets go of it as it ends).
bool unloaded(const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    if (!GetModuleHandleA(name.c_str())) return true;
    Sleep(50);
  }
  return false;
}

TEST_F(SablewickTest, UnloadingLeavesPooledConnectionsOpenAndOutOfReach) {
  const std::string why = postgresUnavailable();
  if (!why.empty()) return missingServer("postgres", why);
  const Backend& b = postgresBackend();
  setLimit(b.dataSource, 4);
  const std::string name = "sablewick-unloaded-" + std::to_string(GetCurrentProcessId()) + ".dll";
  const std::string copy = moduleFolder(library().module()) + name;
  ASSERT_TRUE(
      CopyFileA((moduleFolder(library().module()) + "sablewick.dll").c_str(), copy.c_str(), FALSE));
  std::string session;
  {
    vessory::Library lib(copy);
    ASSERT_TRUE(lib.loaded());
    // Connect leaves the connection idle in the pool; ReturnText takes it.
    ASSERT_EQ("true", callOn(lib, "Connect", {b.dataSource, b.user(), b.password()}));
    session = callOn(lib, "ReturnText",
                     {b.dataSource, b.user(), b.password(), "select pg_backend_pid()", "", "", ""});
  }
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(unloaded(name));
  const std::string alive = "select count(*) from pg_stat_activity where pid = " + session;
  EXPECT_EQ("1", rawStatement(b, alive)) << "the unloaded copy's connection was closed";
  {
    vessory::Library lib(copy);
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(std::string::npos, callOn(lib, "ViewConnections", {}).find(b.dataSource))
        << "a copy loaded again starts with an empty pool";
    EXPECT_EQ("0", callOn(lib, "DisconnectAll", {})) << "nor can it reach the old connection";
  }
  EXPECT_EQ("1", rawStatement(b, alive));
  // The session would last as long as this process: ended here instead.
  rawStatement(b, "select pg_terminate_backend(" + session + ")::int");
  ASSERT_TRUE(unloaded(name));
  EXPECT_TRUE(DeleteFileA(copy.c_str()));
}

}  // namespace
}  // namespace sablewick_test

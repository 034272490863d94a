// Shared by quillet's test programs: the loaded library and a call helper
// that checks the host's books and the procedure convention on every call.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "vessory/host.h"
#include "vessory/testing.h"

namespace quillet_test {

inline vessory::Library& quillet() {
  static vessory::Library library("quillet.dll");
  return library;
}

// A folder of this test process under the temporary folder (made if needed).
inline std::string tempFolder(const std::string& name) {
  char base[MAX_PATH];
  ::GetTempPathA(MAX_PATH, base);
  std::string dir = std::string(base) + name + "_" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// Calls a procedure, expects a clean, caller-cleaned call that returned the
// full 32-bit 1, and gives back the S result's text (freed here).
inline std::string callForText(const std::string& name,
                               const std::vector<vessory::Argument>& args) {
  const vessory::CallOutcome outcome = quillet().call(name, args);
  vessory::ResultGuard guard(outcome);
  EXPECT_CLEAN(outcome);
  EXPECT_EQ(1u, outcome.returned) << name;
  EXPECT_EQ(0u, outcome.argumentBytesRemoved) << name << " must leave the arguments to the caller";
  const std::string text = vessory::resultText(outcome);
  EXPECT_EQ(text.size(), outcome.resultLength) << name;
  return text;
}

}  // namespace quillet_test

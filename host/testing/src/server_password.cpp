// Finding the password of the test role on the project's database servers.
#include "vessory/server_password.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>

namespace vessory {

// Looks for a password in an environment variable, then in a file named by another variable or
// placed relative to the running program; the two functions below only supply the names.
std::string serverPassword(const char* passwordVariable, const char* fileVariable,
                           const char* runFile) {
  // A variable that is set but empty counts as not set.
  if (const char* pw = std::getenv(passwordVariable); pw && *pw) return pw;
  const char* f = std::getenv(fileVariable);
  std::string path = f ? f : "";
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // a Unix path
  if (path.empty()) {
    char exe[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    // Cuts the program's name, then its folder: C:\b\bin\x.exe becomes C:\b\bin, then C:\b.
    for (int up = 0; up < 2 && dir.find_last_of("\\/") != std::string::npos; ++up)
      dir.resize(dir.find_last_of("\\/"));
    path = dir + "\\run\\" + runFile;  // <build>/bin/x.exe -> <build>/run/<runFile>
  }
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened leaves line empty.
  std::getline(in, line);
  return line;
}

std::string postgresPassword() {
  return serverPassword("VESSORY_PG_PASSWORD", "VESSORY_PG_PASSWORD_FILE", "pg-password");
}

std::string mariadbPassword() {
  return serverPassword("VESSORY_MARIADB_PASSWORD", "VESSORY_MARIADB_PASSWORD_FILE",
                        "mariadb-password");
}

}  // namespace vessory

// Finding the password of the test role on the project's PostgreSQL server.
#include "vessory/server_password.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>

namespace vessory {

std::string postgresPassword() {
  if (const char* pw = std::getenv("VESSORY_PG_PASSWORD"); pw && *pw) return pw;
  const char* f = std::getenv("VESSORY_PG_PASSWORD_FILE");
  std::string path = f ? f : "";
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // a Unix path
  if (path.empty()) {
    char exe[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    for (int up = 0; up < 2 && dir.find_last_of("\\/") != std::string::npos; ++up)
      dir.resize(dir.find_last_of("\\/"));
    path = dir + "\\run\\pg-password";  // <build>/bin/x.exe -> <build>/run/pg-password
  }
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace vessory

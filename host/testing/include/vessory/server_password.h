// The password of the test role on the project's own database servers
// (scripts/services.d/50-postgres.sh and 60-mariadb.sh make them), for the
// tests and the benchmarks that log in there.
#pragma once

#include <string>

namespace vessory {

// The variable PASSWORDVARIABLE names when set; else the first line of the
// file FILEVARIABLE names (a Unix path is read through Wine's Z: drive); else
// of run/RUNFILE in the build folder above the running program's bin folder.
// Empty when there is none. Never printed.
std::string serverPassword(const char* passwordVariable, const char* fileVariable,
                           const char* runFile);

// serverPassword of VESSORY_PG_PASSWORD, VESSORY_PG_PASSWORD_FILE, pg-password.
std::string postgresPassword();
// serverPassword of VESSORY_MARIADB_PASSWORD, VESSORY_MARIADB_PASSWORD_FILE,
// mariadb-password.
std::string mariadbPassword();

}  // namespace vessory

// The password of the test role on the project's own PostgreSQL server
// (scripts/services.d/50-postgres.sh makes it), for the tests and the
// benchmarks that log in there.
#pragma once

#include <string>

namespace vessory {

// VESSORY_PG_PASSWORD when set; else the first line of the file
// VESSORY_PG_PASSWORD_FILE names (a Unix path is read through Wine's Z:
// drive); else of run/pg-password in the build folder above the running
// program's bin folder. Empty when there is none. Never printed.
std::string postgresPassword();

}  // namespace vessory

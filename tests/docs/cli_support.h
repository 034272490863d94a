// vessory.exe from the outside: each case runs the command line as a child
// process with its output in pipes (so the output is not a terminal and its
// bytes come unchanged unless --utf8 asks), and checks the exit code and
// what it printed. The deliberately faulty library of the host's tests
// gives procedures that echo bytes, join list items, leak and fail.
// The cli_*_test.cpp files share here: starting a program and taking its
// output, a table case checked against vessory.exe's answer, temporary
// files, and the Unix path of a Windows one.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cli_test {

struct Outcome {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// One argument as a Windows command line carries it to the C runtime's
// parser: quoted when it holds blanks or quotes, backslashes doubled before
// a quote.
std::string quoted(const std::string& arg);

// Runs program (beside this program) with args; fails the case when it
// cannot be started or does not end within waitMs (then ends it).
Outcome run(const std::string& program, const std::vector<std::string>& args, DWORD waitMs = 60000);

Outcome vessory(const std::vector<std::string>& args);

// Writes bytes to a file of that name in the temporary folder: its path.
std::string tempFile(const std::string& name, const std::string& bytes);

struct Case {
  const char* what;
  std::vector<std::string> args;
  DWORD exitCode;
  std::string out;  // the whole of standard output
  const char* err;  // a part of standard error ("" for none wanted)
};

// Runs vessory.exe with the case's arguments and checks what it answered.
void check(const Case& c);

// The Unix path of a Windows one (Wine's own export): the launcher script
// is a Unix program. "" where there is none (not under Wine).
std::string unixPath(const std::string& windowsPath);

}  // namespace cli_test

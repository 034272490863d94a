// One call of "vessory call" as the command line gives it, read and checked
// before anything is called: its cell settings, the cells to show, and its
// arguments, each a text or a list whose items are texts or binary values.
#pragma once

#include <string>
#include <vector>

#include "vessory/host.h"

namespace vessory_cli {

struct ItemArgument {
  bool binary = false;  // a "data" item (tag "????", then the bytes), else "TEXT"
  std::string bytes;
};

struct ArgumentSpec {
  bool isList = false;
  std::string text;                 // a text argument's bytes
  std::vector<ItemArgument> items;  // a list argument's items
  std::string written;              // as the command line gave it, for messages
};

struct CellSetting {
  std::string path;
  bool isLong = false;
  long number = 0;
  std::string text;
};

// The options that hold for the whole run, whichever call names them.
struct RunOptions {
  bool serve = false;
  bool failOnError = false;
  int outputForm = -1;         // -1: by the terminal; else an OutputForm
  unsigned dialogSeconds = 5;  // --dialog-timeout
};

struct CallSpec {
  std::string library;
  std::string procedure;
  std::vector<CellSetting> settings;
  std::vector<std::string> shows;
  std::vector<ArgumentSpec> arguments;
};

// Reads argv[first] to argv[last - 1] (LIB PROC [options] ARG...) into call,
// and the run-wide options into options. Reads the files that @<FILE and
// data@FILE name. False, with the reason in problem, for a bad command line.
bool readCall(char** argv, int first, int last, CallSpec& call, RunOptions& options,
              std::string& problem);

// Whether the arguments fit the procedure's PROCINFO letters (result letter
// first, then one per parameter): their number, and a list exactly where
// the letter is L. False, with the reason naming the argument in problem.
bool checkArguments(const CallSpec& call, const vessory::ProcedureInfo& info, std::string& problem);

// Makes the host values of the arguments; the list handles made are added
// to lists (the caller disposes them after the call).
std::vector<vessory::Argument> makeArguments(vessory::Host& host, const CallSpec& call,
                                             std::vector<ValueHandle>& lists);

}  // namespace vessory_cli

// One call of "vessory call" as the command line gives it, read and checked
// before anything is called: its cell settings, the cells to show, and its
// arguments, each a text or a list whose items are texts or binary values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vessory/host.h"

namespace vessory_cli {

// A list item: a text, a binary value, or a list of its own.
struct ItemArgument {
  enum class Kind { text, data, list };
  Kind kind = Kind::text;
  std::string bytes;                // a text's bytes; a "data" item's (tag "????", then these)
  std::vector<ItemArgument> items;  // a nested list's items
};

struct ArgumentSpec {
  bool isList = false;
  std::string text;                 // a text argument's bytes
  std::vector<ItemArgument> items;  // a list argument's items
  std::string written;              // as the command line gave it, for messages
};

// Lists nest at most this deep (the outer list is depth 1).
constexpr int kMaxListDepth = 64;

// The whole of a file's bytes.
bool readWholeFile(const std::string& path, std::string& bytes);

// Reads a list argument (it begins with "@[") by the grammar the usage text
// states. False, with problem "position N: ..." (N counted from 1 in the
// argument), for malformed text or a file that cannot be read.
bool readListArgument(const std::string& argument, std::vector<ItemArgument>& items,
                      std::string& problem);

struct CellSetting {
  std::string path;
  bool isLong = false;
  std::int32_t number = 0;
  std::string text;
};

// How "data" items of results and shown cells are printed.
enum class DataForm { summary, hex, saved };

// The options that hold for the whole run, whichever call names them.
struct RunOptions {
  bool serve = false;
  bool failOnError = false;
  int outputForm = -1;         // -1: by the terminal; else an OutputForm
  unsigned dialogSeconds = 5;  // --dialog-timeout
  DataForm dataForm = DataForm::summary;
  std::string saveFolder;  // --save-data DIR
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

// vessory.exe: the stand-in host from the command line.
//
//   vessory list LIB.dll
//   vessory exports LIB.dll
//   vessory call LIB.dll PROC [OPTION]... [--] ARG... [:: LIB.dll PROC ...]...
//   vessory --help
//
// Calls separated by "::" run in order in one process, so later calls see
// what earlier ones left. Every call of the run is read and checked against
// its procedure's PROCINFO letters before the first one runs, so a mistake
// anywhere on the line calls nothing. The usage text below tells the
// argument forms, the options and the exit codes (exit_codes.h).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "automation_check.h"
#include "call_line.h"
#include "call_report.h"
#include "exit_codes.h"
#include "output.h"
#include "vessory/automation.h"
#include "vessory/host.h"

using namespace vessory;
using namespace vessory_cli;

namespace {

constexpr char kUsage[] =
    "usage: vessory list LIB.dll        the procedures of LIB's PROCINFO: letters, name, caption\n"
    "       vessory exports LIB.dll     the names LIB exports\n"
    "       vessory call LIB.dll PROC [OPTION]... [--] ARG... [:: LIB.dll PROC ...]...\n"
    "       vessory --help              this text\n"
    "\n"
    "Letters: the first is the result's kind, then one per parameter; S text, L list,\n"
    "I integer.\n"
    "\n"
    "ARG, one per parameter letter:\n"
    "  TEXT          a text (S); @@TEXT is a text that begins with one @\n"
    "  @<FILE        a text (S): the first line of FILE (a password stays off the line)\n"
    "  @<<FILE       a text (S): the whole of FILE, line ends and all (a script's source)\n"
    "  @[ITEM,...]   a list (L); @[] is the empty list. An ITEM is:\n"
    "                  [ITEM,...]  a list inside the list ([] the empty one)\n"
    "                  \"...\"       a text item of anything between the quotes (\\\" a quote,\n"
    "                              \\\\ a backslash, any other backslash stays)\n"
    "                  data:HEX    a \"data\" item of those bytes (pairs of hex digits)\n"
    "                  data@FILE   a \"data\" item of the whole of FILE\n"
    "                  text@FILE   a text item of the whole of FILE (any length)\n"
    "                  else        a text item up to the next , or ]; a backslash makes\n"
    "                              the next character part of it (\\, \\[ \\] \\\" \\\\), and\n"
    "                              \\data:... is a text (write a Windows path in\n"
    "                              data@FILE with / or \\\\). An unquoted [ or \" inside\n"
    "                              an item is malformed.\n"
    "                Malformed text is refused with its argument and position (from 1).\n"
    "                Lists nest at most 64 deep.\n"
    "\n"
    "OPTION (before --; those marked * hold for every call of the run):\n"
    "  --set PATH=long:N | --set PATH=text:S   fill a host cell before the call\n"
    "                        (N from -2147483648 to 2147483647)\n"
    "  --show PATH           print a cell (or a table's cells) after the call\n"
    "  --serve *             serve the host's automation object from this process\n"
    "  --fail-on-error *     exit 4 when a call answers false or gives an error text\n"
    "                        (a line beginning {error}, also as a list's last item, or\n"
    "                        a text ending in COM ERROR!)\n"
    "  --dialog-timeout=S *  close a dialog a procedure leaves open S seconds (default 5)\n"
    "  --hex *               print \"data\" items with their bytes in hex:\n"
    "                        data(????,3 bytes: 00FF41)\n"
    "  --save-data DIR *     write each \"data\" item printed to DIR/data-N.bin (N from\n"
    "                        1 in the run) and print data(????,3 bytes, saved to ...)\n"
    "  --utf8 | --bytes *    print cp1252 as UTF-8 and CRs as line breaks, or the bytes\n"
    "                        unchanged (default: UTF-8 on a terminal, bytes otherwise)\n"
    "\n"
    "Exit: 0 clean; 1 the host found problems with a call (memory exhausted among\n"
    "them); 2 usage (bad line: a malformed list, a number beyond a long; unreadable\n"
    "file, library that does not load, argument that does not fit the letters, a\n"
    "stale automation registration that cannot be replaced; nothing is called);\n"
    "3 a dialog was closed after the time-out; 4 with --fail-on-error, a call\n"
    "failed. Of several, the smallest nonzero. scripts/wine-run exits 2 for a line\n"
    "over Windows' 32 767 characters. See docs/reference.md.\n";

int usageError(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "vessory: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: vessory list|exports LIB.dll, or vessory call LIB.dll PROC "
               "[OPTION]... [--] ARG...; vessory --help tells more\n");
  return kExitUsage;
}

int help() {
  std::fwrite(kUsage, 1, sizeof kUsage - 1, stdout);
  return kExitClean;
}

std::string loadFailure(const std::string& path) {
  return "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
}

int list(const std::string& path, bool exports) {
  Library lib(path);
  if (!lib.loaded()) return usageError(loadFailure(path));
  const OutputForm form = defaultOutputForm();
  if (exports) {
    for (const auto& n : lib.exportedNames()) emit(form, n + "\n");
    return kExitClean;
  }
  if (lib.procedures().empty()) emit(form, "(no PROCINFO procedures)\n");
  for (const auto& p : lib.procedures()) {
    char line[512];
    if (p.caption.empty())
      std::snprintf(line, sizeof line, "%-18s %s\n", p.letters.c_str(), p.name.c_str());
    else
      std::snprintf(line, sizeof line, "%-18s %-22s ;%s\n", p.letters.c_str(), p.name.c_str(),
                    p.caption.c_str());
    emit(form, line);
  }
  if (!lib.procedures().empty())
    emit(form, "(letters: the result's kind, then one per parameter; S text, L list, I integer)\n");
  return kExitClean;
}

// Loaded libraries stay loaded for the whole run, so a second call of a
// batch sees the state the first one left (sablewick's connection table).
using LoadedLibraries = std::vector<std::pair<std::string, std::unique_ptr<Library>>>;

Library& loadedLibrary(LoadedLibraries& libraries, const std::string& path) {
  for (auto& [name, lib] : libraries)
    if (name == path) return *lib;
  libraries.emplace_back(path, std::make_unique<Library>(path));
  return *libraries.back().second;
}

// Reads every call of the line and loads and checks it against its
// procedure's letters; kExitClean when all of them can run.
int readCalls(int argc, char** argv, LoadedLibraries& libraries, std::vector<CallSpec>& calls,
              RunOptions& options) {
  for (int first = 2, i = 2; i <= argc; ++i) {
    if (i < argc && std::string(argv[i]) != "::") continue;
    CallSpec call;
    std::string problem;
    if (!readCall(argv, first, i, call, options, problem)) return usageError(problem);
    const Library& lib = loadedLibrary(libraries, call.library);
    if (!lib.loaded()) return usageError(loadFailure(call.library));
    const ProcedureInfo* info = lib.procedure(call.procedure);
    if (!info) {
      std::string names;
      for (const auto& p : lib.procedures()) names += " " + p.name;
      return usageError(call.procedure + " is not a procedure of " + call.library +
                        " (its PROCINFO lists:" + (names.empty() ? " none" : names) + ")");
    }
    if (!checkArguments(call, *info, problem)) return usageError(problem);
    calls.push_back(std::move(call));
    first = i + 1;
  }
  return kExitClean;
}

// call LIB PROC ARGS... [:: LIB PROC ARGS...]...: the calls run in order in
// this one process. With --serve the host's automation object is served
// from this process for the whole run, so scripts reach this host's cells.
int call(int argc, char** argv) {
  LoadedLibraries libraries;
  std::vector<CallSpec> calls;
  RunOptions options;
  if (const int rc = readCalls(argc, argv, libraries, calls, options); rc != kExitClean) return rc;
  // Scripts reach the host's automation object: callscript creates it.
  bool scripts = options.serve;
  for (const CallSpec& c : calls) scripts = scripts || c.procedure == "callscript";
  AutomationUse automation;
  if (scripts) {
    if (const int rc = keepAutomationReachable(options.serve, automation); rc != kExitClean)
      return rc;
  }
  const OutputForm form =
      options.outputForm < 0 ? defaultOutputForm() : static_cast<OutputForm>(options.outputForm);
  int worst = kExitClean;
  for (const CallSpec& c : calls) {
    int rc = kExitHostProblem;
    try {
      rc = runCall(loadedLibrary(libraries, c.library), c, options, form);
    } catch (const std::bad_alloc&) {
      // Printing or copying a result too large for what memory is left
      // (the message needs no memory of its own).
      std::fputs("problem: the host ran out of memory\n", stdout);
      std::fflush(stdout);
    }
    worst = worseExit(worst, rc);
  }
  // A run that met exhaustion anywhere fails, even where no call told it.
  return Host::instance().exhaustions() > 0 ? worseExit(worst, kExitHostProblem) : worst;
}

}  // namespace

int main(int argc, char** argv) {
  // Results are bytes: print them as they are, with no CR added before LF
  // (messages too, so that a script's 2>&1 sees lines as on stdout).
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc < 2) return usageError("");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return help();
  if ((cmd == "list" || cmd == "exports") && argc == 3) return list(argv[2], cmd == "exports");
  if (cmd == "call" && argc == 3 && std::string(argv[2]) == "--help") return help();
  if (cmd == "call") return call(argc, argv);
  return usageError("unknown command " + cmd);
}

// vessory.exe: the stand-in host from the command line.
//
//   vessory list LIB.dll
//   vessory exports LIB.dll
//   vessory call LIB.dll PROC [--serve] [--set PATH=long:N | --set PATH=text:S]...
//                             [--show PATH]... [--] ARG... [:: LIB.dll PROC ...]...
//
// Calls separated by "::" run in order in one process, so later calls see
// what earlier ones left; --serve serves the host's automation object from
// this process, so scripts run by quillet reach these very cells.
//
// An ARG is a text parameter, or @[a,b,c] for a list of "TEXT" items (@[]
// is the empty list); @@... is a text beginning with a single "@"; @<FILE is
// the text of FILE's first line (a password stays off the command line).
// The call prints the result (the text, the integer, or the list/record
// tree), or "false: <errorText>"; then each --show cell as "PATH = value";
// then each problem the host found as "problem: ...". Exit code: 0 clean,
// 1 when the host found problems (memory exhausted among them), 2 for a
// usage error or a library that does not load.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <memory>
#include <new>
#include <vector>

#include "vessory/automation.h"
#include "vessory/host.h"

using namespace vessory;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vessory list LIB.dll\n"
               "       vessory exports LIB.dll\n"
               "       vessory call LIB.dll PROC [--serve] [--set PATH=long:N|PATH=text:S]... "
               "[--show PATH]... [--] ARG... [:: LIB.dll PROC ...]...\n"
               "  ARG: a text, @[a,b,c] for a list of TEXT items (@[] empty), or @<FILE for the\n"
               "       first line of FILE\n");
  return 2;
}

bool setCell(Host& host, const std::string& assignment) {
  const auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const std::string path = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (value.rfind("long:", 0) == 0) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str() + 5, &end, 10);
    if (!end || *end || value.size() == 5) return false;
    host.setLong(path, static_cast<std::int32_t>(n));
    return true;
  }
  if (value.rfind("text:", 0) == 0) {
    host.setText(path, value.substr(5));
    return true;
  }
  return false;
}

Argument parseArgument(Host& host, const std::string& arg) {
  if (arg.rfind("@@", 0) == 0) return Argument::Text(arg.substr(1));
  if (arg.size() >= 3 && arg.rfind("@[", 0) == 0 && arg.back() == ']') {
    const std::string inner = arg.substr(2, arg.size() - 3);
    std::vector<HostValue> items;
    if (!inner.empty()) {
      std::size_t start = 0;
      while (true) {
        const auto comma = inner.find(',', start);
        items.push_back(host.text(inner.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return Argument::List(host.list(items).contents);
  }
  return Argument::Text(arg);
}

// The first line of a file, without its line end.
bool firstLineOf(const std::string& path, std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return !in.bad();
}

// A cell as "PATH = value"; a table as its cells, one line each.
void show(Host& host, const std::string& path) {
  if (const auto c = host.cell(path)) {
    std::printf("%s = %s\n", path.c_str(), host.describe(*c).c_str());
    return;
  }
  const auto items = host.tableItems(path);
  if (items.empty()) {
    std::printf("%s = (missing)\n", path.c_str());
    return;
  }
  for (const auto& name : items) show(host, path.empty() ? name : path + "." + name);
}

int list(const std::string& path, bool exports) {
  Library lib(path);
  if (!lib.loaded()) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return 2;
  }
  if (exports) {
    for (const auto& n : lib.exportedNames()) std::printf("%s\n", n.c_str());
    return 0;
  }
  if (lib.procedures().empty()) std::printf("(no PROCINFO procedures)\n");
  for (const auto& p : lib.procedures()) {
    if (p.caption.empty())
      std::printf("%-18s %s\n", p.letters.c_str(), p.name.c_str());
    else
      std::printf("%-18s %-22s ;%s\n", p.letters.c_str(), p.name.c_str(), p.caption.c_str());
  }
  return 0;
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

// One call: LIB.dll PROC [options] ARG... (argv[first] to argv[last - 1]).
int callOne(LoadedLibraries& libraries, char** argv, int first, int last) {
  if (last - first < 2) return usage();
  Host& host = Host::instance();
  const std::string path = argv[first];
  const std::string proc = argv[first + 1];
  std::vector<std::string> shows;
  std::vector<Argument> args;
  std::vector<ValueHandle> lists;
  bool options = true;
  for (int i = first + 2; i < last; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--serve") {
      // taken by call() before the first call
    } else if (options && a == "--set") {
      if (i + 1 >= last || !setCell(host, argv[i + 1])) {
        std::fprintf(stderr, "--set wants PATH=long:N or PATH=text:S\n");
        return 2;
      }
      ++i;
    } else if (options && a.rfind("--set=", 0) == 0) {
      if (!setCell(host, a.substr(6))) {
        std::fprintf(stderr, "--set wants PATH=long:N or PATH=text:S\n");
        return 2;
      }
    } else if (options && a == "--show") {
      if (i + 1 >= last) return usage();
      shows.push_back(argv[++i]);
    } else if (options && a.rfind("--show=", 0) == 0) {
      shows.push_back(a.substr(7));
    } else if (a.rfind("@<", 0) == 0) {
      std::string text;
      if (!firstLineOf(a.substr(2), text)) {
        std::fprintf(stderr, "cannot read %s\n", a.substr(2).c_str());
        return 2;
      }
      args.push_back(Argument::Text(text));
    } else {
      Argument arg = parseArgument(host, a);
      if (arg.kind == Argument::Kind::list) lists.push_back(arg.list);
      args.push_back(std::move(arg));
    }
  }
  Library& lib = loadedLibrary(libraries, path);
  if (!lib.loaded()) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return 2;
  }
  const CallOutcome o = lib.call(proc, args);
  if (!o.ok()) {
    std::printf("false: %s\n", o.errorText.c_str());
  } else if (o.resultLetter == 'S' && host.isHandle(o.resultValue)) {
    const std::string text = host.bytesOf(o.resultValue);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::printf("\n");
  } else if (o.resultLetter == 'L' && host.isList(o.resultValue)) {
    // Item by item: a long result needs no text of its whole size.
    const bool record = host.isRecord(o.resultValue);
    std::fputs(record ? "{" : "[", stdout);
    for (std::size_t i = 0, n = host.itemCount(o.resultValue); i < n; ++i)
      std::printf("%s%s", i ? ", " : "", host.describeItem(o.resultValue, i).c_str());
    std::puts(record ? "}" : "]");
  } else {
    std::printf("%ld\n", static_cast<long>(static_cast<std::int32_t>(o.resultValue)));
  }
  for (const auto& s : shows) show(host, s);
  std::vector<std::string> problems = o.problems;
  for (auto& p : host.takeProblems()) problems.push_back(std::move(p));
  for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
  std::fflush(stdout);
  if (o.ok() && (o.resultLetter == 'S' || o.resultLetter == 'L') && host.isHandle(o.resultValue))
    host.disposeHandle(o.resultValue);
  for (ValueHandle h : lists) host.disposeHandle(h);
  return problems.empty() ? 0 : 1;
}

// Whether one call (argv[first] to argv[last - 1]) asks for --serve among its
// options, which end at its own "--"; the values of --set and --show are
// not options.
bool wantsServe(char** argv, int first, int last) {
  for (int i = first + 2; i < last; ++i) {
    const std::string a = argv[i];
    if (a == "--") return false;
    if (a == "--serve") return true;
    if (a == "--set" || a == "--show") ++i;
  }
  return false;
}

// call LIB PROC ARGS... [:: LIB PROC ARGS...]...: the calls run in order in
// this one process. With --serve the host's automation object is served
// from this process for the whole run, so scripts reach this host's cells.
int call(int argc, char** argv) {
  bool serve = false;
  for (int first = 2, i = 2; i <= argc; ++i) {
    if (i < argc && std::string(argv[i]) != "::") continue;
    serve = serve || wantsServe(argv, first, i);
    first = i + 1;
  }
  std::unique_ptr<AutomationService> service;
  if (serve) {
    service = std::make_unique<AutomationService>();
    if (FAILED(service->status())) {
      // Going on would let scripts reach another process's host unnoticed.
      std::fprintf(stderr, "cannot serve the automation object (0x%08lX)\n",
                   static_cast<unsigned long>(service->status()));
      return 2;
    }
  }
  LoadedLibraries libraries;
  int worst = 0;
  int first = 2;
  for (int i = 2; i <= argc; ++i) {
    if (i < argc && std::string(argv[i]) != "::") continue;
    int rc = 1;
    try {
      rc = callOne(libraries, argv, first, i);
    } catch (const std::bad_alloc&) {
      // Printing or copying a result too large for what memory is left.
      std::printf("problem: the host ran out of memory\n");
      std::fflush(stdout);
    }
    if (rc == 2) return 2;
    worst = std::max(worst, rc);
    first = i + 1;
  }
  // A run that met exhaustion anywhere fails, even where no call told it.
  return Host::instance().exhaustions() > 0 ? std::max(worst, 1) : worst;
}

}  // namespace

int main(int argc, char** argv) {
  // Results are bytes: print them as they are, with no CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if ((cmd == "list" || cmd == "exports") && argc == 3) return list(argv[2], cmd == "exports");
  if (cmd == "call") return call(argc, argv);
  return usage();
}

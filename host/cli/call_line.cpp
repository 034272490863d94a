// Reading and checking one call of the vessory.exe command line.
#include "call_line.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "output.h"

namespace vessory_cli {

namespace {

// A file's first line without its line end.
bool readFirstLine(const std::string& path, std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return !in.bad();
}

bool readSetting(const std::string& assignment, CellSetting& out, std::string& problem) {
  problem = "--set wants PATH=long:N or PATH=text:S";
  const auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out.path = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (value.rfind("long:", 0) == 0) {
    // A host long is 32 bits: a number beyond it is refused, not clamped.
    const std::string digits = value.substr(5);
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    if (digits.empty() || *end || digits[0] == ' ') return false;
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
      problem = "--set " + assignment + ": " + digits +
                " is out of a long's range (-2147483648 to 2147483647)";
      return false;
    }
    out.isLong = true;
    out.number = static_cast<std::int32_t>(n);
    return true;
  }
  if (value.rfind("text:", 0) == 0) {
    out.text = value.substr(5);
    return true;
  }
  return false;
}

bool readArgument(const std::string& a, ArgumentSpec& out, std::string& problem) {
  out.written = a;
  if (a.rfind("@@", 0) == 0) {
    out.text = a.substr(1);
  } else if (a.rfind("@<<", 0) == 0) {
    if (!readWholeFile(a.substr(3), out.text)) {
      problem = "cannot read " + a.substr(3);
      return false;
    }
  } else if (a.rfind("@<", 0) == 0) {
    if (!readFirstLine(a.substr(2), out.text)) {
      problem = "cannot read " + a.substr(2);
      return false;
    }
  } else if (a.rfind("@[", 0) == 0) {
    out.isList = true;
    return readListArgument(a, out.items, problem);
  } else {
    out.text = a;
  }
  return true;
}

// A value option as "--name VALUE" or "--name=VALUE"; advances i past it.
bool valueOption(char** argv, int& i, int last, const std::string& name, std::string& value) {
  const std::string a = argv[i];
  if (a == name) {
    // The next word is taken whatever it looks like, so "--show --serve" shows a path named
    // "--serve". False here means that no word is left.
    if (i + 1 >= last) return false;
    value = argv[++i];
    return true;
  }
  if (a.rfind(name + "=", 0) == 0) {
    value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

std::string describeLetter(char letter) {
  return letter == 'S' ? "a text" : letter == 'L' ? "a list" : std::string("letter ") + letter;
}

}  // namespace

bool readCall(char** argv, int first, int last, CallSpec& call, RunOptions& options,
              std::string& problem) {
  if (last - first < 2) {
    problem = "a call wants LIB.dll PROC";
    return false;
  }
  call.library = argv[first];
  call.procedure = argv[first + 1];
  bool optionsOpen = true;
  for (int i = first + 2; i < last; ++i) {
    const std::string a = argv[i];
    std::string value;
    if (optionsOpen && a.rfind("--", 0) == 0) {
      if (a == "--") {
        optionsOpen = false;
      } else if (a == "--serve") {
        options.serve = true;
      } else if (a == "--fail-on-error") {
        options.failOnError = true;
      } else if (a == "--utf8") {
        options.outputForm = static_cast<int>(OutputForm::terminal);
      } else if (a == "--bytes") {
        options.outputForm = static_cast<int>(OutputForm::bytes);
      } else if (a == "--set" || a.rfind("--set=", 0) == 0) {
        CellSetting setting;
        if (!valueOption(argv, i, last, "--set", value)) {
          problem = "--set wants PATH=long:N or PATH=text:S";
          return false;
        }
        if (!readSetting(value, setting, problem)) return false;
        call.settings.push_back(std::move(setting));
      } else if (a == "--hex") {
        options.dataForm = DataForm::hex;
      } else if (a == "--save-data" || a.rfind("--save-data=", 0) == 0) {
        const DWORD attributes = valueOption(argv, i, last, "--save-data", value)
                                     ? ::GetFileAttributesA(value.c_str())
                                     : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          problem = "--save-data wants a folder that exists" +
                    (value.empty() ? std::string() : " (not " + value + ")");
          return false;
        }
        options.dataForm = DataForm::saved;
        options.saveFolder = value;
      } else if (a == "--show" || a.rfind("--show=", 0) == 0) {
        if (!valueOption(argv, i, last, "--show", value)) {
          problem = "--show wants a PATH";
          return false;
        }
        call.shows.push_back(value);
      } else if (a == "--dialog-timeout" || a.rfind("--dialog-timeout=", 0) == 0) {
        char* end = nullptr;
        const bool ok = valueOption(argv, i, last, "--dialog-timeout", value);
        const unsigned long seconds = ok ? std::strtoul(value.c_str(), &end, 10) : 0;
        if (!ok || value.empty() || *end || value[0] == '-' || seconds > 3600) {
          problem = "--dialog-timeout wants whole seconds, 0 to 3600";
          return false;
        }
        options.dialogSeconds = static_cast<unsigned>(seconds);
      } else {
        problem = "unknown option " + a + " (write -- before an argument that begins with --)";
        return false;
      }
      continue;
    }
    ArgumentSpec arg;
    if (!readArgument(a, arg, problem)) {
      problem = "argument " + std::to_string(call.arguments.size() + 1) + ": " + problem;
      return false;
    }
    call.arguments.push_back(std::move(arg));
  }
  return true;
}

bool checkArguments(const CallSpec& call, const vessory::ProcedureInfo& info,
                    std::string& problem) {
  // The first letter stands for no parameter: three letters mean two arguments. The letters must
  // not be empty, or substr throws.
  const std::string params = info.letters.substr(1);
  const std::string where = call.procedure + " (letters " + info.letters + ")";
  if (call.arguments.size() != params.size()) {
    problem = where + " takes " + std::to_string(params.size()) + " argument" +
              (params.size() == 1 ? "" : "s") + ", not " + std::to_string(call.arguments.size());
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ArgumentSpec& a = call.arguments[i];
    const char letter = params[i];
    // A letter other than L or S fits no argument, so a procedure with such a parameter is refused
    // here.
    const bool fits = letter == 'L' ? a.isList : letter == 'S' && !a.isList;
    if (fits) continue;
    problem = where + ": argument " + std::to_string(i + 1) + " (" + a.written + ") is " +
              (a.isList ? "a list" : "a text") + ", where the procedure takes " +
              describeLetter(letter);
    if (letter == 'L') problem += " (write @[...], or @[] for the empty list)";
    if (letter == 'S') problem += " (write @@[ for a text that begins with @[)";
    return false;
  }
  return true;
}

namespace {

HostValue makeItem(vessory::Host& host, const ItemArgument& item) {
  if (item.kind == ItemArgument::Kind::text) return host.text(item.bytes);
  if (item.kind == ItemArgument::Kind::data) return host.data("????", item.bytes);
  std::vector<HostValue> items;
  for (const ItemArgument& i : item.items) items.push_back(makeItem(host, i));
  return host.list(items);
}

}  // namespace

std::vector<vessory::Argument> makeArguments(vessory::Host& host, const CallSpec& call,
                                             std::vector<ValueHandle>& lists) {
  std::vector<vessory::Argument> args;
  for (const ArgumentSpec& a : call.arguments) {
    if (!a.isList) {
      args.push_back(vessory::Argument::Text(a.text));
      continue;
    }
    std::vector<HostValue> items;
    for (const ItemArgument& item : a.items) items.push_back(makeItem(host, item));
    const ValueHandle list = host.list(items).contents;
    lists.push_back(list);
    args.push_back(vessory::Argument::List(list));
  }
  return args;
}

}  // namespace vessory_cli

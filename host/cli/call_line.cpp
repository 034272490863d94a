// Reading and checking one call of the vessory.exe command line.
#include "call_line.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "output.h"

namespace vessory_cli {

namespace {

// The whole of a file, or its first line without the line end.
bool readFile(const std::string& path, bool firstLine, std::string& bytes) {
  // Binary mode keeps the bytes exactly as stored, without line end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (firstLine) {
    std::getline(in, bytes);
    // getline drops the \n but, in binary mode, leaves the \r of a Windows line end: "abc\r\n"
    // must give "abc".
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  } else {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Reaching the end of the file doesn't set bad(), so an empty file succeeds with empty bytes.
  return !in.bad();
}

// Each pair of digits gives one byte: "4a6F" becomes 0x4A, 0x6F. An empty string is valid and
// gives no bytes. On failure, bytes may already hold the pairs before the bad one.
bool readHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    char* end = nullptr;
    const long b = std::strtol(pair.c_str(), &end, 16);
    // strtol would accept "+5" or " 5", so the first character is checked as well. A nonzero *end
    // catches a pair that stops early, such as "4g".
    if (*end || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return false;
    bytes += static_cast<char>(b);
  }
  return true;
}

// One list item as written (escapes already undone); literal is how many
// of its first characters were escaped, which keeps "\data:..." a text.
bool readItem(const std::string& item, bool prefixEscaped, std::size_t number, ItemArgument& out,
              std::string& problem) {
  const bool hex = !prefixEscaped && item.rfind("data:", 0) == 0;
  const bool file = !prefixEscaped && item.rfind("data@", 0) == 0;
  if (!hex && !file) {
    out.bytes = item;
    return true;
  }
  out.binary = true;
  // Both prefixes are five characters long, so one offset serves them both.
  const std::string rest = item.substr(5);
  if (hex && !readHex(rest, out.bytes)) {
    problem = "list item " + std::to_string(number) + ": data: wants pairs of hex digits, not \"" +
              rest + "\"";
    return false;
  }
  if (file && !readFile(rest, false, out.bytes)) {
    problem = "list item " + std::to_string(number) + ": cannot read " + rest;
    return false;
  }
  return true;
}

// @[a,b,c]: items split at commas; a backslash makes the next character
// (a comma, a backslash) part of the item.
bool readList(const std::string& inner, std::vector<ItemArgument>& items, std::string& problem) {
  // Only "@[]" means no items. Commas separate, so "@[a,]" has two items, the second one empty.
  if (inner.empty()) return true;
  std::string item;
  bool prefixEscaped = false;
  for (std::size_t i = 0;; ++i) {
    // The end of the text closes an item just as a comma does, which is why the loop has no
    // condition of its own. Testing for the end first also keeps inner[i] in range.
    if (i == inner.size() || inner[i] == ',') {
      ItemArgument parsed;
      if (!readItem(item, prefixEscaped, items.size() + 1, parsed, problem)) return false;
      items.push_back(std::move(parsed));
      if (i == inner.size()) return true;
      item.clear();
      prefixEscaped = false;
      continue;
    }
    if (inner[i] == '\\') {
      // Stepping over the backslash here sends the next character straight to the append below,
      // past the comma test: a\,b,c gives "a,b" and "c".
      if (++i == inner.size()) {
        problem = "a list ends in a lone backslash (write \\\\ for one backslash)";
        return false;
      }
      // Only an escape within the five characters of a prefix turns it off: both \data:00 and
      // data\:00 are the text "data:00". A later escape leaves the prefix working, so backslashes
      // in a data@ path can be doubled.
      if (item.size() < 5) prefixEscaped = true;
    }
    item += inner[i];
  }
}

bool readSetting(const std::string& assignment, CellSetting& out) {
  // The first '=' splits, so a path can't contain one but a text can: a=text:x=y sets a to "x=y".
  // An empty path is refused.
  const auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out.path = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (value.rfind("long:", 0) == 0) {
    char* end = nullptr;
    out.isLong = true;
    out.number = std::strtol(value.c_str() + 5, &end, 10);
    // Refuses "long:" without a number and trailing characters, as in "long:12x".
    return value.size() > 5 && end && !*end;
  }
  if (value.rfind("text:", 0) == 0) {
    out.text = value.substr(5);
    return true;
  }
  return false;
}

// The order of the tests matters: "@@" is looked at first, so that "@@[x" loses one @ and becomes
// the text "@[x" rather than a list. Text that opens with "@[" but has no closing bracket falls
// through to the last branch and is taken as it stands.
bool readArgument(const std::string& a, ArgumentSpec& out, std::string& problem) {
  out.written = a;
  if (a.rfind("@@", 0) == 0) {
    out.text = a.substr(1);
  } else if (a.rfind("@<", 0) == 0) {
    if (!readFile(a.substr(2), true, out.text)) {
      problem = "cannot read " + a.substr(2);
      return false;
    }
    out.written = "@<" + a.substr(2);
  } else if (a.size() >= 3 && a.rfind("@[", 0) == 0 && a.back() == ']') {
    out.isList = true;
    // Cuts off "@[" and "]", three characters in all: "@[a,b]" has six, which leaves "a,b".
    return readList(a.substr(2, a.size() - 3), out.items, problem);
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

// Reads argv from first up to but not including last. Library and procedure are taken by position,
// so options must come after them; from there on options and arguments may mix. When it returns
// false, call and options may be partly filled and should not be used.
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
    // After a lone "--" this test stays false, and each remaining word is an argument even if it
    // begins with dashes.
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
        if (!valueOption(argv, i, last, "--set", value) || !readSetting(value, setting)) {
          problem = "--set wants PATH=long:N or PATH=text:S";
          return false;
        }
        call.settings.push_back(std::move(setting));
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
        // The order protects *end, which is null when no value was found. An empty value needs its
        // own test because strtoul reads it as 0 without complaint, and the minus sign is refused
        // because strtoul would wrap it to a large number.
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
      // The failing argument hasn't been stored yet, so size() + 1 is its number counted from 1.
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

// Expects a call that checkArguments has accepted, as nothing is compared with the letters here.
// Arguments keep their written order. Each list's handle goes into lists as well as into its
// argument, so the caller can still reach the lists afterwards.
std::vector<vessory::Argument> makeArguments(vessory::Host& host, const CallSpec& call,
                                             std::vector<ValueHandle>& lists) {
  std::vector<vessory::Argument> args;
  for (const ArgumentSpec& a : call.arguments) {
    if (!a.isList) {
      args.push_back(vessory::Argument::Text(a.text));
      continue;
    }
    std::vector<HostValue> items;
    for (const ItemArgument& item : a.items)
      items.push_back(item.binary ? host.data("????", item.bytes) : host.text(item.bytes));
    // An empty list still becomes a host list with a handle of its own.
    const ValueHandle list = host.list(items).contents;
    lists.push_back(list);
    args.push_back(vessory::Argument::List(list));
  }
  return args;
}

}  // namespace vessory_cli

// Reading docs/reference.md.
#include "reference_doc.h"

#include <fstream>
#include <regex>

namespace docs_check {

namespace {

// The table whose rows are being read. A known header row sets it, and rows of a table with an
// unknown header are skipped under none.
enum class Table { none, errors, parameters, exports, exits };

// The backticked names of a table row's first cell.
std::vector<std::string> namesInFirstCell(const std::string& row) {
  // The search starts behind the opening "| ", so it finds the end of the first cell: "| `A`, `B`
  // | x |" gives A and B. The cell needs a name of its own because the regex matches point into
  // it.
  const std::size_t end = row.find(" |", 2);
  const std::string cell = row.substr(0, end);
  std::vector<std::string> out;
  static const std::regex name("`([^`]+)`");
  for (std::sregex_iterator m(cell.begin(), cell.end(), name), e; m != e; ++m)
    out.push_back((*m)[1]);
  return out;
}

}  // namespace

// Reads the file in one pass, with library, procedure and table as the current place. A file that
// cannot be opened gives an empty result.
ReferenceDoc readReference(const std::string& path) {
  ReferenceDoc doc;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Stays valid while libraries are added, since a map does not move its entries. The procedure
  // pointer goes into a vector that may move, so it is set anew after each push_back.
  LibraryDoc* library = nullptr;
  ProcedureDoc* procedure = nullptr;
  Table table = Table::none;
  bool inBlock = false;
  bool shBlock = false;
  std::string block;
  static const std::regex libraryHeading(R"(^## (\w+)\.dll$)");
  static const std::regex procedureHeading(R"(^### `(\w+)`$)");
  static const std::regex letters(R"(^Letters: `([A-Z]+)`)");
  // The re delimiter is needed because the pattern itself contains )" and would end a plain raw
  // string there.
  static const std::regex caption(R"re(^Letters: `[A-Z]+` \(caption "([^"]*)"\))re");
  static const std::regex parameterRow(R"(^\| [0-9]+ \| `([A-Z])` \|)");
  static const std::regex exitRow(R"(^\| ([0-9]+) \|)");
  while (std::getline(in, line)) {
    // Binary mode keeps the CR of a CR LF file, which would defeat the exact comparisons and the
    // patterns ending in $.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Handled before everything else, so a # or | line inside a code block is not taken for a
    // heading or a row.
    if (inBlock) {
      if (line == "```") {
        inBlock = false;
        if (shBlock) doc.examples.push_back(block);
      } else {
        block += line + "\n";
      }
      if (library) library->text += line + "\n";
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      inBlock = true;
      shBlock = line == "```sh";
      block.clear();
      if (library) library->text += line + "\n";
      continue;
    }
    std::smatch m;
    if (line.rfind("## ", 0) == 0) {
      // "## quillet.dll" opens the entry "quillet"; another "## " heading ends the library's
      // section.
      library = std::regex_match(line, m, libraryHeading) ? &doc.libraries[m[1]] : nullptr;
      procedure = nullptr;
      table = Table::none;
    } else if (std::regex_match(line, m, procedureHeading) && library) {
      library->procedures.push_back(ProcedureDoc{m[1], {}, {}, {}});
      procedure = &library->procedures.back();
    } else if (line.rfind("### ", 0) == 0) {
      procedure = nullptr;
    } else if (std::regex_search(line, m, letters) && procedure) {
      procedure->letters = m[1];
      // This search overwrites m, so the letters must be stored first.
      if (std::regex_search(line, m, caption)) procedure->caption = m[1];
    } else if (line.rfind("| error text |", 0) == 0) {
      table = Table::errors;
    } else if (line.rfind("| # | letter |", 0) == 0) {
      table = Table::parameters;
    } else if (line.rfind("| export |", 0) == 0) {
      table = Table::exports;
    } else if (line.rfind("| exit |", 0) == 0) {
      table = Table::exits;
    } else if (line.rfind("|", 0) == 0) {
      if (line.rfind("|---", 0) != 0) {
        if (table == Table::errors && library) {
          const std::size_t open = line.find('`');
          // Searching for the backtick together with " |" lets an error text contain backticks or
          // bars of its own.
          const std::size_t close = line.find("` |", open + 1);
          if (open != std::string::npos && close != std::string::npos)
            library->errorTexts.push_back(line.substr(open + 1, close - open - 1));
        } else if (table == Table::parameters && procedure &&
                   std::regex_search(line, m, parameterRow)) {
          procedure->parameterLetters.push_back(m[1]);
        } else if (table == Table::exports && library) {
          for (auto& n : namesInFirstCell(line)) library->exports.push_back(n);
        } else if (table == Table::exits && std::regex_search(line, m, exitRow)) {
          doc.exitCodes.push_back(std::stoi(m[1]));
        }
      }
    } else {
      // A blank or ordinary line ends the table, so later rows are not added to it.
      table = Table::none;
    }
    if (library) library->text += line + "\n";
  }
  return doc;
}

}  // namespace docs_check

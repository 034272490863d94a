// docs/reference.md as a test reads it: per library ("## NAME.dll"), its
// procedures ("### `Name`") with their letters and caption ("Letters:
// `SSL` (caption "Text")") and
// parameter rows, the texts of its "| error text |" tables, its section's
// whole text, and its export table ("| export |"); the exit code table
// ("| exit |"); and every ```sh block.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace docs_check {

struct ProcedureDoc {
  std::string name;
  std::string letters;
  std::string caption;                        // from '(caption "...")' on the letters line
  std::vector<std::string> parameterLetters;  // the letter column of its "| # |" table
};

struct LibraryDoc {
  std::vector<ProcedureDoc> procedures;
  std::vector<std::string> errorTexts;  // as written, between backticks
  std::vector<std::string> exports;     // names in the first column of "| export |"
  std::string text;                     // the section, whole
};

struct ReferenceDoc {
  std::map<std::string, LibraryDoc> libraries;  // by "quillet", "sablewick", ...
  std::vector<int> exitCodes;
  std::vector<std::string> examples;  // the ```sh blocks
};

ReferenceDoc readReference(const std::string& path);

}  // namespace docs_check

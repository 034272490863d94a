// The texts of the libraries' sources: every string literal of the code
// (adjacent literals joined, comments and #include lines skipped), and the
// named text constants ("constexpr char kName[] = ...") they define, so
// that a test can compare a document with what the code can say.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace docs_check {

struct SourceTexts {
  std::vector<std::string> literals;             // unescaped, in file order
  std::map<std::string, std::string> constants;  // kName -> its text
  std::string code;                              // the sources without comments
};

// Reads every .cpp, .h and .inl file under folder (recursively).
SourceTexts readSources(const std::string& folder);

// A file's bytes ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// A literal's text with its escapes undone (\" \\ \n \r \t).
std::string unescape(const std::string& literal);

// The form in which a document's text and a source's text are compared:
// each printf conversion of the source (%s, %ld, %0lX...) and each
// <placeholder> of the document becomes one marker character, and runs of
// markers become one.
constexpr char kPlaceholder = '\x01';
std::string normaliseSource(const std::string& text);
std::string normaliseDocument(const std::string& text);

// Whether text is a concatenation of pieces (a marker in text matches a
// marker piece or any piece holding one).
bool composable(const std::string& text, const std::vector<std::string>& pieces);

}  // namespace docs_check

// Reading the libraries' sources for their texts.
#include "source_texts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace docs_check {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Drops a marker only when the last character kept is a marker, so the "%s%s" of a source ends up
// equal to a single <name> of a document.
std::string collapseMarkers(std::string text) {
  std::string out;
  for (char c : text)
    if (c != kPlaceholder || out.empty() || out.back() != kPlaceholder) out += c;
  return out;
}

// Adds the literals of one file; code receives the file without comments.
void scan(const std::string& src, SourceTexts& out) {
  std::string current;     // the literal being joined
  bool inLiteral = false;  // current holds a literal not yet ended by code
  std::size_t i = 0;
  const std::size_t n = src.size();
  // Tests inLiteral, not whether current is empty, so that an empty literal "" is recorded too.
  auto finish = [&] {
    if (inLiteral) out.literals.push_back(unescape(current));
    inLiteral = false;
    current.clear();
  };
  while (i < n) {
    // Comments are skipped without calling finish(), so literals on both sides of one still join.
    // A // inside a string never gets here, because the quote branch below consumes the whole
    // literal at once.
    if (src.compare(i, 2, "//") == 0) {
      while (i < n && src[i] != '\n') ++i;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      const std::size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      continue;
    }
    if (src.compare(i, 8, "#include") == 0) {
      while (i < n && src[i] != '\n') ++i;
      continue;
    }
    const char c = src[i];
    // Character literals are consumed here as well, so that '"' does not open a string; unlike
    // white space, they end the literal being joined.
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < n && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      if (c == '"') {
        current += src.substr(i + 1, j - i - 1);
        inLiteral = true;
      } else {
        finish();
      }
      out.code += src.substr(i, j + 1 - i);
      i = j + 1;
      continue;
    }
    // White space leaves the literal open: "a" "b" becomes ab, while "a" NAME "b" gives two
    // literals.
    if (!std::isspace(static_cast<unsigned char>(c))) finish();
    out.code += c;
    ++i;
  }
  finish();
}

}  // namespace

std::string unescape(const std::string& literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    const char e = literal[++i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

SourceTexts readSources(const std::string& folder) {
  SourceTexts out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".inl"))
      files.push_back(entry.path());
  }
  // Directory iteration has no specified order. Sorting keeps the literals and code reproducible,
  // and when two files define the same constant the last path wins.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    SourceTexts one;
    scan(readFile(f), one);
    // Matches against code, where literals keep their escapes, hence the unescape below. The final
    // quote is written \" because a bare one after the parenthesis would end the raw string.
    static const std::regex constant(R"(constexpr\s+char\s+(k\w+)\[\]\s*=\s*"((?:[^"\\]|\\.)*)\")");
    for (std::sregex_iterator m(one.code.begin(), one.code.end(), constant), end; m != end; ++m)
      out.constants[(*m)[1]] = unescape((*m)[2]);
    out.literals.insert(out.literals.end(), one.literals.begin(), one.literals.end());
    out.code += one.code;
  }
  return out;
}

std::string normaliseSource(const std::string& text) {
  static const std::regex conversion(R"(%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l)?[diouxXsc])");
  return collapseMarkers(std::regex_replace(text, conversion, std::string(1, kPlaceholder)));
}

// Backslash sequences are undone before placeholders are replaced; only \n and \| change, any
// other backslash stays.
std::string normaliseDocument(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      plain += '\n';
      ++i;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
      plain += '|';
      ++i;
    } else {
      plain += text[i];
    }
  }
  static const std::regex placeholder("<[^<>]+>");
  return collapseMarkers(std::regex_replace(plain, placeholder, std::string(1, kPlaceholder)));
}

bool composable(const std::string& text, const std::vector<std::string>& pieces) {
  // reached[k] says that the first k characters can be built. Pieces only lead forward, so each
  // position is settled before the loop visits it: with pieces "ab" and "c", "abc" marks 0, 2,
  // then 3.
  std::vector<bool> reached(text.size() + 1, false);
  reached[0] = true;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!reached[at]) continue;
    // A marker may also stand alone, with no piece to supply it.
    if (text[at] == kPlaceholder) reached[at + 1] = true;
    for (const std::string& p : pieces)
      if (!p.empty() && text.compare(at, p.size(), p) == 0) reached[at + p.size()] = true;
  }
  return reached[text.size()];
}

}  // namespace docs_check

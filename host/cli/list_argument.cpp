// The list grammar of vessory.exe's @[...] arguments (the usage text states
// it): items split at commas, brackets nest lists, quotes take any
// character, a backslash takes the next one.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "call_line.h"

namespace vessory_cli {

// Binary mode keeps line ends and other control bytes as they are. On success the old content of
// bytes is replaced; if the file does not open, bytes is left alone.
bool readWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

namespace {

// Appends one byte per pair, so "0041" gives 00 and 41, and an empty string gives no bytes and
// succeeds. After a failure, bytes may hold the pairs read so far.
bool readHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    char* end = nullptr;
    const long b = std::strtol(pair.c_str(), &end, 16);
    // strtol accepts a sign or a space before the digits, so "+1" would otherwise pass as the byte
    // 01.
    if (*end || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return false;
    bytes += static_cast<char>(b);
  }
  return true;
}

// A recursive descent reader: list, item, quoted and word share the cursor at_, and each leaves it
// on the first character it did not consume. The first failure sets the problem text and ends the
// whole reading through the false returns.
class ListReader {
 public:
  ListReader(const std::string& text, std::string& problem) : s_(text), problem_(problem) {}

  // The whole argument: "@", then one list, then nothing.
  bool argument(std::vector<ItemArgument>& items) {
    // Skips the "@" without looking at it; the caller must have seen that the argument begins with
    // "@[".
    at_ = 1;
    if (!list(items, 1)) return false;
    if (at_ != s_.size())
      return fail(at_,
                  "text after the list's closing ']' (write @@[ for a text that begins "
                  "with @[)");
    return true;
  }

 private:
  bool fail(std::size_t at, const std::string& what) {
    problem_ = "position " + std::to_string(at + 1) + ": " + what;
    return false;
  }

  bool ends() const { return at_ == s_.size(); }

  // s_[at_] is '['.
  bool list(std::vector<ItemArgument>& items, int depth) {
    const std::size_t open = at_++;
    // Only "[]" is empty. "[a,]" holds "a" and an empty text, because word accepts an item of no
    // characters.
    if (!ends() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      ItemArgument item;
      if (!this->item(item, depth)) return false;
      items.push_back(std::move(item));
      if (ends())
        return fail(open,
                    "the list opened here is not closed (a ']' is missing; write @@[ for a "
                    "text that begins with @[)");
      const char c = s_[at_++];
      if (c == ']') return true;
      // Reached after a nested list, since quoted and word check what follows them: "@[[a]b]" is
      // refused at position 6, the "b".
      if (c != ',')
        return fail(at_ - 1, std::string("'") + c + "' after an item, where ',' or ']' belongs");
    }
  }

  bool item(ItemArgument& item, int depth) {
    if (!ends() && s_[at_] == '[') {
      // depth is that of the enclosing list, so a list inside depth 64 is refused; this also
      // bounds the recursion.
      if (depth >= kMaxListDepth)
        return fail(at_, "lists nest at most " + std::to_string(kMaxListDepth) + " deep");
      item.kind = ItemArgument::Kind::list;
      return list(item.items, depth + 1);
    }
    if (!ends() && s_[at_] == '"') return quoted(item);
    return word(item);
  }

  // "...": any character up to the closing quote; \" is a quote, \\ a
  // backslash, and a backslash before anything else stays.
  bool quoted(ItemArgument& item) {
    const std::size_t open = at_++;
    for (;;) {
      if (ends()) return fail(open, "the quote opened here is not closed");
      char c = s_[at_++];
      if (c == '"') break;
      // The next character is taken only if it is a quote or a backslash, so "C:\dir" keeps its
      // backslash and \" does not end the item.
      if (c == '\\' && !ends() && (s_[at_] == '"' || s_[at_] == '\\')) c = s_[at_++];
      item.bytes += c;
    }
    // Running out of text is let through here, because list then reports the missing ']' at its
    // opening bracket.
    if (!ends() && s_[at_] != ',' && s_[at_] != ']')
      return fail(at_, "text after a quoted item's closing quote");
    return true;
  }

  // Characters up to ',' or ']'; a backslash takes the next character. Not
  // escaped, data:HEX, data@FILE and text@FILE make the item of those bytes.
  bool word(ItemArgument& item) {
    const std::size_t start = at_;
    bool prefixEscaped = false;
    while (!ends() && s_[at_] != ',' && s_[at_] != ']') {
      const char c = s_[at_];
      if (c == '[' || c == '"')
        return fail(
            at_, std::string("'") + c + "' inside an item (write \\" + c + ", or quote the item)");
      if (c == '\\') {
        if (++at_ == s_.size()) return fail(at_ - 1, "a lone backslash at the end");
        // The prefixes are five characters long, so a backslash before any of the first five makes
        // the item plain text: \data:00 stays the text "data:00". One after the prefix does not.
        if (item.bytes.size() < 5) prefixEscaped = true;
      }
      item.bytes += s_[at_++];
    }
    if (prefixEscaped) return true;
    const std::string& w = item.bytes;
    const bool hex = w.rfind("data:", 0) == 0, data = w.rfind("data@", 0) == 0,
               text = w.rfind("text@", 0) == 0;
    if (!hex && !data && !text) return true;
    // A copy, because w refers to item.bytes, which is cleared or overwritten below while rest is
    // still needed.
    const std::string rest = w.substr(5);
    if (hex) {
      item.kind = ItemArgument::Kind::data;
      item.bytes.clear();
      if (!readHex(rest, item.bytes))
        return fail(start, "data: wants pairs of hex digits, not \"" + rest + "\"");
      return true;
    }
    item.kind = data ? ItemArgument::Kind::data : ItemArgument::Kind::text;
    if (!readWholeFile(rest, item.bytes)) return fail(start, "cannot read " + rest);
    return true;
  }

  const std::string& s_;
  std::string& problem_;
  std::size_t at_ = 0;
};

}  // namespace

// On failure, items may already hold the items read before the fault, so it is of use only when
// the result is true.
bool readListArgument(const std::string& argument, std::vector<ItemArgument>& items,
                      std::string& problem) {
  return ListReader(argument, problem).argument(items);
}

}  // namespace vessory_cli

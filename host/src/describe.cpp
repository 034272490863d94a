// Values in words: the text a value coerces to, and the one-line picture of
// a value the tests and the command line print (Host::describe).
#include <cstdio>

#include "books.h"

namespace vessory::detail {

namespace {

// Turns a value into text in two ways. textOf gives the bare content that a coercion needs, while
// describe adds brackets, names, tags and quotes so that different kinds of value can be told
// apart. Both look handles up in the books and call themselves for list items; a handle that does
// not exist gives empty text in the first and a visible marker in the second.
std::string quote(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string typeCodeText(TypeCode t) {
  std::string s(4, ' ');
  // Takes the highest byte first: 0x41424344 gives "ABCD".
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((t >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace

std::string HostState::textOf(const HostValue& v) {
  // The contents are unsigned, so the cast brings the sign back: 0xFFFFFFFF prints as -1.
  if (v.typeCode == kTypeLong) return std::to_string(static_cast<std::int32_t>(v.contents));
  if (!ownsHandle(v.typeCode)) return {};
  Block* b = find(v.contents);
  if (!b) return {};
  if (b->isList) {
    std::string out;
    for (std::uint32_t i = 0; i < b->itemCount(); ++i) {
      if (i) out += ", ";
      // Nested lists are flattened, as no brackets are written: 1 and a list of 2 and 3 give "1,
      // 2, 3".
      out += textOf(b->body->values[i]);
    }
    return out;
  }
  const char* p = reinterpret_cast<const char*>(b->bytes());
  // The first four bytes are the tag and are left out of the text.
  if (v.typeCode == kTypeData) return b->size > 4 ? std::string(p + 4, b->size - 4) : "";
  return std::string(p, b->size);
}

std::string HostState::describe(const HostValue& v) {
  if (v.typeCode == kTypeLong) return std::to_string(static_cast<std::int32_t>(v.contents));
  if (!ownsHandle(v.typeCode))
    return "'" + typeCodeText(v.typeCode) + "'(" + std::to_string(v.contents) + ")";
  Block* b = find(v.contents);
  if (!b) return "<no handle #" + std::to_string(v.contents) + ">";
  if (b->isList) {
    std::string out = b->record ? "{" : "[";
    for (std::uint32_t i = 0; i < b->itemCount(); ++i) {
      if (i) out += ", ";
      if (b->record) out.append(b->body->name(i)).append(": ");
      out += describe(b->body->values[i]);
    }
    return out + (b->record ? "}" : "]");
  }
  const char* p = reinterpret_cast<const char*>(b->bytes());
  if (v.typeCode == kTypeData) {
    // Ten bytes show four as the tag and count 6; with fewer than four, all are shown as the tag
    // and the count is 0.
    std::string tag = b->size >= 4 ? std::string(p, 4) : std::string(p, b->size);
    return "data(" + tag + "," + std::to_string(b->size >= 4 ? b->size - 4 : 0) + " bytes)";
  }
  return quote(std::string_view(p, b->size));
}

}  // namespace vessory::detail

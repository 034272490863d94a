// Shell link files made byte by byte, for what the shell's own link object
// never writes (targets longer than MAX_PATH, any length or offset of the
// format set to what a case wants), and the map of a well-formed link's
// length and offset fields that the fuzz cases aim at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet_test {

using Bytes = std::vector<std::uint8_t>;

// The parts of a link to build. Flags follow from what is given.
struct LinkParts {
  std::vector<Bytes> items;      // item ID list items' data (sizes added); none: no list
  std::string localBasePath;     // the LinkInfo's target; empty: no LinkInfo
  std::string commonPathSuffix;  // joined to the base path to make the target
  // The same in UTF-16 (ASCII only) after them; empty base: the LinkInfo
  // has no UTF-16 strings.
  std::string wideBasePath, wideSuffix;
  std::string volumeLabel;    // in the LinkInfo's volume ID
  std::string arguments;      // empty: none
  bool unicode = false;       // strings stored as UTF-16
  std::vector<Bytes> blocks;  // extra data blocks, whole (size and signature included)
};
Bytes buildLink(const LinkParts& parts);

// What a length or offset read past the end of a link gives.
constexpr std::size_t kNoPart = ~std::size_t{0};

// A length or offset field of a link: where it is and how wide.
struct Field {
  std::size_t offset;
  std::size_t width;  // 2 or 4 bytes
};

// The length and offset fields of a well-formed link (the header's size,
// the ID list's and its items', the LinkInfo's sizes and offsets, its volume
// ID's, the strings' counts, the extra blocks' sizes). Stops at the first
// part it cannot follow.
std::vector<Field> lengthFields(const Bytes& link);

// The target a link's LinkInfo records: its local base path followed by
// its common path suffix, as stored. `base` is "" when there is none that
// ends inside the LinkInfo; `suffix` is "" when there is none that does.
struct RecordedPath {
  std::string base, suffix;
};
RecordedPath recordedLocalPath(const Bytes& link);

bool writeBytes(const std::string& path, const Bytes& bytes);

// A file item of an ID list as the shell stores one (a name, no dates).
Bytes fileItem(const std::string& name);

}  // namespace quillet_test

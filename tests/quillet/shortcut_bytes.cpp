// Building shell links and walking their length fields.
#include "shortcut_bytes.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillet_test {

namespace {

constexpr std::uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Low byte first; bits above the sixteenth are dropped, so 0x12345 is stored as 45 23.
void put16(Bytes& b, std::size_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::size_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Overwrites in place, so the four bytes must already exist: buildLink writes a zero first and
// comes back once the size or offset is known.
void set32(Bytes& b, std::size_t at, std::size_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
std::size_t get16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? std::size_t(b[at] | b[at + 1] << 8) : kNoPart;
}
// The memcpy reads an unaligned field without a misaligned access and relies on a little-endian
// machine, as the file format does.
std::size_t get32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) return kNoPart;
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

Bytes fileItem(const std::string& name) {
  // Type 0x32 (a file), no size, no dates, attributes 0, the short name.
  Bytes item = {0x32, 0x00};
  put32(item, 0);
  put32(item, 0);
  put16(item, 0);
  putText(item, name);
  item.push_back(0);
  // Pads to an even length: "a.txt" gives 12 + 5 + 1 = 18 bytes and needs none, "ab.txt" gives 19
  // and becomes 20.
  if (item.size() % 2) item.push_back(0);
  return item;
}

Bytes buildLink(const LinkParts& parts) {
  std::uint32_t flags = 0;
  if (!parts.items.empty()) flags |= 0x1;
  if (!parts.localBasePath.empty()) flags |= 0x2;
  if (!parts.arguments.empty()) flags |= 0x20;
  if (parts.unicode) flags |= 0x80;
  Bytes b;
  put32(b, 0x4C);
  b.insert(b.end(), std::begin(kLinkClass), std::end(kLinkClass));
  put32(b, flags);
  b.resize(0x4C, 0);  // attributes, times, size, icon, show command, hot key, reserved
  b[0x3C] = 1;        // SW_SHOWNORMAL

  if (!parts.items.empty()) {
    Bytes list;
    for (const Bytes& item : parts.items) {
      put16(list, item.size() + 2);
      list.insert(list.end(), item.begin(), item.end());
    }
    put16(list, 0);
    put16(b, list.size());
    b.insert(b.end(), list.begin(), list.end());
  }
  if (!parts.localBasePath.empty()) {
    const bool wide = !parts.wideBasePath.empty();
    const std::size_t start = b.size(), header = wide ? 0x24 : 0x1C;
    put32(b, 0);       // size, set below
    put32(b, header);  // header size
    put32(b, 1);       // VolumeIDAndLocalBasePath
    put32(b, header);  // volume ID
    put32(b, 0);       // local base path, set below
    put32(b, 0);       // no network link
    put32(b, 0);       // common path suffix, set below
    if (wide) {
      put32(b, 0);  // the UTF-16 local base path, set below
      put32(b, 0);  // the UTF-16 common path suffix, set below
    }
    Bytes volume;
    put32(volume, 0);  // size, set below
    put32(volume, DRIVE_FIXED);
    put32(volume, 0x12345678);
    put32(volume, 0x10);
    putText(volume, parts.volumeLabel);
    volume.push_back(0);
    set32(volume, 0, volume.size());
    b.insert(b.end(), volume.begin(), volume.end());
    set32(b, start + 0x10, b.size() - start);
    putText(b, parts.localBasePath);
    b.push_back(0);
    set32(b, start + 0x18, b.size() - start);
    putText(b, parts.commonPathSuffix);
    b.push_back(0);
    if (wide) {
      // ASCII in UTF-16: each character, then a zero byte.
      const auto putWide = [&b](const std::string& text) {
        for (char c : text) put16(b, std::uint8_t(c));
        put16(b, 0);
      };
      set32(b, start + 0x1C, b.size() - start);
      putWide(parts.wideBasePath);
      set32(b, start + 0x20, b.size() - start);
      putWide(parts.wideSuffix);
    }
    set32(b, start, b.size() - start);
  }
  if (!parts.arguments.empty()) {
    put16(b, parts.arguments.size());
    for (char c : parts.arguments) {
      b.push_back(std::uint8_t(c));
      if (parts.unicode) b.push_back(0);
    }
  }
  for (const Bytes& block : parts.blocks) b.insert(b.end(), block.begin(), block.end());
  put32(b, 0);  // the terminal block
  return b;
}

std::vector<Field> lengthFields(const Bytes& link) {
  std::vector<Field> out;
  if (get32(link, 0) != 0x4C) return out;
  out.push_back({0, 4});
  const std::size_t flags = get32(link, 0x14);
  std::size_t at = 0x4C;
  if (flags & 0x1) {
    const std::size_t size = get16(link, at);
    if (size == kNoPart) return out;
    out.push_back({at, 2});
    for (std::size_t item = at + 2; item < at + 2 + size;) {
      const std::size_t cb = get16(link, item);
      if (cb == kNoPart || cb == 0) break;
      out.push_back({item, 2});
      item += cb;
    }
    // Moves on by the list's declared size, not by where the item walk stopped.
    at += 2 + size;
  }
  if (flags & 0x2) {
    const std::size_t size = get32(link, at);
    if (size == kNoPart) return out;
    for (std::size_t f = 0; f < 0x1C; f += 4)
      if (f != 8) out.push_back({at + f, 4});  // all but the flags
    const std::size_t volume = get32(link, at + 0x0C);
    if (volume != 0 && volume != kNoPart) {
      out.push_back({at + volume, 4});
      out.push_back({at + volume + 0x0C, 4});
    }
    at += size;
  }
  // The optional strings, tested in the order they are stored.
  for (std::size_t flag : {0x4, 0x8, 0x10, 0x20, 0x40}) {
    if (!(flags & flag)) continue;
    const std::size_t count = get16(link, at);
    if (count == kNoPart) return out;
    out.push_back({at, 2});
    at += 2 + count * ((flags & 0x80) ? 2 : 1);
  }
  while (at + 4 <= link.size()) {
    const std::size_t size = get32(link, at);
    out.push_back({at, 4});
    // A size below 4 is the terminal block; stopping here also keeps the walk from standing still
    // on a zero.
    if (size < 4) break;
    at += size;
  }
  return out;
}

RecordedPath recordedLocalPath(const Bytes& link) {
  if (link.size() < 0x4C || get32(link, 0) != 0x4C) return {};
  const std::size_t flags = get32(link, 0x14);
  if (!(flags & 0x2)) return {};
  std::size_t at = 0x4C;
  if (flags & 0x1) {
    const std::size_t size = get16(link, at);
    if (size == kNoPart) return {};
    at += 2 + size;
  }
  const std::size_t size = get32(link, at);
  if (size == kNoPart || at + size > link.size()) return {};
  // A NUL-terminated text at the offset in that field, inside the LinkInfo.
  auto text = [&](std::size_t field) -> std::string {
    const std::size_t offset = get32(link, at + field);
    if (offset == kNoPart || offset == 0 || offset >= size) return "";
    const auto begin = link.begin() + std::ptrdiff_t(at + offset);
    const auto end = link.begin() + std::ptrdiff_t(at + size);
    const auto nul = std::find(begin, end, std::uint8_t(0));
    return nul == end ? "" : std::string(begin, nul);
  };
  RecordedPath recorded{text(0x10), ""};
  if (!recorded.base.empty()) recorded.suffix = text(0x18);
  return recorded;
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps each 0x0A byte from being written as CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace quillet_test

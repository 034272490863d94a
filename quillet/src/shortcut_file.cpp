// Reading a shortcut file at once, and checking a shell link's layout (the
// published shell link format: header, item ID list, LinkInfo, strings,
// extra data blocks) before the shell parses it.
#include "shortcut_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "owners/kernel.h"

namespace quillet {

namespace {

constexpr std::size_t kNone = ~std::size_t{0};

// Link flags that announce the parts of the file.
constexpr std::uint32_t kHasIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kIsUnicode = 0x80;
// The strings, in the order they are stored: name, relative path, working
// folder, arguments, icon location.
constexpr std::uint32_t kStringFlags[] = {0x4, 0x8, 0x10, 0x20, 0x40};

constexpr std::size_t kHeaderSize = 0x4C;
// CLSID_ShellLink {00021401-0000-0000-C000-000000000046} as stored.
constexpr std::uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr std::size_t kLinkInfoHeaderSize = 0x1C;         // without the Unicode offsets
constexpr std::size_t kLinkInfoUnicodeHeaderSize = 0x24;  // with them
constexpr std::size_t kVolumeIdSize = 0x10;               // without a Unicode label offset
constexpr std::size_t kNetworkLinkSize = 0x14;            // without Unicode name offsets
// Extra data blocks of this size hold an ANSI and a Unicode string of
// MAX_PATH characters (environment, Darwin and icon environment blocks);
// the shell reads the strings of the first one up to their terminators.
constexpr std::size_t kStringBlockSize = 0x314;

// A bounded view of the bytes: every read is checked against its end.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  std::size_t size() const noexcept { return size_; }
  bool has(std::size_t offset, std::size_t length) const noexcept {
    return offset <= size_ && length <= size_ - offset;
  }
  // Little-endian reads; kNone past the end.
  std::size_t u16(std::size_t offset) const noexcept {
    return has(offset, 2) ? std::size_t(data_[offset] | data_[offset + 1] << 8) : kNone;
  }
  std::size_t u32(std::size_t offset) const noexcept {
    if (!has(offset, 4)) return kNone;
    std::uint32_t v;
    std::memcpy(&v, data_ + offset, 4);
    return v;
  }
  Bytes part(std::size_t offset, std::size_t length) const noexcept {
    return Bytes(data_ + offset, length);
  }
  bool equals(std::size_t offset, const std::uint8_t* what, std::size_t length) const noexcept {
    return has(offset, length) && std::memcmp(data_ + offset, what, length) == 0;
  }
  // The characters (of 1 or 2 bytes) of the string at offset up to its
  // terminator; kNone when no terminator comes before the end.
  std::size_t stringLength(std::size_t offset, std::size_t charSize) const noexcept {
    for (std::size_t n = 0; has(offset + n * charSize, charSize); ++n) {
      const std::uint8_t* c = data_ + offset + n * charSize;
      if (c[0] == 0 && (charSize == 1 || c[1] == 0)) return n;
    }
    return kNone;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A sized part at `at` whose size field (16 or 32 bits) counts itself:
// at least `least` bytes and inside `all`. Empty (size 0) when not.
Bytes sizedPart(const Bytes& all, std::size_t at, std::size_t sizeBytes, std::size_t least) {
  const std::size_t size = sizeBytes == 2 ? all.u16(at) : all.u32(at);
  if (size == kNone || size < least || !all.has(at, size)) return Bytes(nullptr, 0);
  return all.part(at, size);
}

// The item ID list at `at`: its size, then items of their own sizes that
// fill it exactly, the last being the terminal (size 0) item.
bool checkIdList(const Bytes& all, std::size_t& at) {
  const std::size_t listSize = all.u16(at);
  if (listSize == kNone || !all.has(at + 2, listSize)) return false;
  const Bytes list = all.part(at + 2, listSize);
  at += 2 + listSize;
  for (std::size_t item = 0;;) {
    const std::size_t itemSize = list.u16(item);
    if (itemSize == kNone) return false;
    if (itemSize == 0) return item + 2 == list.size();
    if (itemSize < 2 || !list.has(item, itemSize)) return false;
    item += itemSize;
  }
}

// A string at a non-zero offset of `part` must end inside it.
bool terminatedIfThere(const Bytes& part, std::size_t offset, std::size_t charSize,
                       std::size_t* length = nullptr) {
  if (offset == 0) return true;
  const std::size_t n = offset == kNone ? kNone : part.stringLength(offset, charSize);
  if (length) *length = n == kNone ? 0 : n;
  return n != kNone;
}

bool checkVolumeId(const Bytes& info, std::size_t offset) {
  if (offset == 0) return true;
  const Bytes volume = sizedPart(info, offset, 4, kVolumeIdSize);
  if (volume.size() == 0) return false;
  // The shell reads the ANSI label at its offset whatever it holds; an
  // offset of 0x14 says the Unicode label's offset follows.
  const std::size_t label = volume.u32(0x0C);
  if (label == 0 || !terminatedIfThere(volume, label, 1)) return false;
  return label != 0x14 || terminatedIfThere(volume, volume.u32(0x10), 2);
}

bool checkNetworkLink(const Bytes& info, std::size_t offset) {
  if (offset == 0) return true;
  const Bytes link = sizedPart(info, offset, 4, kNetworkLinkSize);
  if (link.size() == 0) return false;
  const std::size_t netName = link.u32(0x08), deviceName = link.u32(0x0C);
  if (!terminatedIfThere(link, netName, 1) || !terminatedIfThere(link, deviceName, 1)) return false;
  // Offsets past the fixed part say that the Unicode names' offsets follow.
  if (netName <= kNetworkLinkSize) return true;
  return terminatedIfThere(link, link.u32(0x14), 2) && terminatedIfThere(link, link.u32(0x18), 2);
}

// The LinkInfo at `at`: every offset it holds points inside it, at a
// structure or string that ends inside it. The target it records is the
// local base path followed by the common path suffix.
bool checkLinkInfo(const Bytes& all, std::size_t& at, ShellLinkLayout& layout) {
  const Bytes info = sizedPart(all, at, 4, kLinkInfoHeaderSize);
  if (info.size() == 0) return false;
  at += info.size();
  const std::size_t headerSize = info.u32(0x04);
  if (headerSize != kLinkInfoHeaderSize &&
      (headerSize < kLinkInfoUnicodeHeaderSize || headerSize > info.size()))
    return false;
  const bool unicodeOffsets = headerSize >= kLinkInfoUnicodeHeaderSize;
  const std::size_t offsets[] = {info.u32(0x0C),
                                 info.u32(0x10),
                                 info.u32(0x14),
                                 info.u32(0x18),
                                 unicodeOffsets ? info.u32(0x1C) : 0,
                                 unicodeOffsets ? info.u32(0x20) : 0};
  for (std::size_t offset : offsets)
    if (offset != 0 && (offset < headerSize || offset >= info.size())) return false;
  std::size_t base = 0, suffix = 0, baseWide = 0, suffixWide = 0;
  if (!checkVolumeId(info, offsets[0]) || !terminatedIfThere(info, offsets[1], 1, &base) ||
      !checkNetworkLink(info, offsets[2]) || !terminatedIfThere(info, offsets[3], 1, &suffix) ||
      !terminatedIfThere(info, offsets[4], 2, &baseWide) ||
      !terminatedIfThere(info, offsets[5], 2, &suffixWide))
    return false;
  layout.recordedPathLength = std::max(base + suffix, baseWide + suffixWide);
  const std::size_t start = at - info.size();
  const auto place = [start](std::size_t offset, std::size_t length) {
    return offset ? RecordedString{start + offset, length} : RecordedString{};
  };
  layout.base = place(offsets[1], base);
  layout.suffix = place(offsets[3], suffix);
  layout.wideBase = place(offsets[4], baseWide);
  layout.wideSuffix = place(offsets[5], suffixWide);
  return true;
}

// The counted strings the flags announce, in their order.
bool checkStrings(const Bytes& all, std::size_t& at, std::uint32_t flags) {
  const std::size_t charSize = (flags & kIsUnicode) ? 2 : 1;
  for (std::uint32_t flag : kStringFlags) {
    if (!(flags & flag)) continue;
    const std::size_t count = all.u16(at);
    if (count == kNone || !all.has(at + 2, count * charSize)) return false;
    at += 2 + count * charSize;
  }
  return true;
}

// Extra data blocks up to the terminal block (a size below 4) or the end of
// the file.
bool checkExtraData(const Bytes& all, std::size_t at) {
  while (at < all.size()) {
    const std::size_t size = all.u32(at);
    if (size == kNone) return false;
    if (size < 4) return true;
    const Bytes block = sizedPart(all, at, 4, 8);
    if (block.size() == 0) return false;
    if (size == kStringBlockSize &&
        (block.stringLength(8, 1) >= MAX_PATH || block.stringLength(8 + MAX_PATH, 2) >= MAX_PATH))
      return false;
    at += size;
  }
  return true;
}

}  // namespace

bool checkShellLink(const std::uint8_t* bytes, std::size_t size, ShellLinkLayout& layout) noexcept {
  const Bytes all(bytes, size);
  if (!all.has(0, kHeaderSize) || all.u32(0) != kHeaderSize ||
      !all.equals(4, kLinkClass, sizeof kLinkClass))
    return false;
  const std::uint32_t flags = std::uint32_t(all.u32(0x14));
  ShellLinkLayout found;
  std::size_t at = kHeaderSize;
  if ((flags & kHasIdList) && !checkIdList(all, at)) return false;
  if ((flags & kHasLinkInfo) && !checkLinkInfo(all, at, found)) return false;
  if (!checkStrings(all, at, flags) || !checkExtraData(all, at)) return false;
  layout = found;
  return true;
}

bool readWholeFile(const wchar_t* path, FileBytes& out) noexcept {
  const owners::UniqueFileHandle file(
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // Pipes and devices could block a read, or never end.
  LARGE_INTEGER size{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size) ||
      size.QuadPart < 0 || std::uint64_t(size.QuadPart) > kMaxShortcutFileBytes)
    return false;
  const auto want = std::size_t(size.QuadPart);
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[want ? want : 1]);
  if (!bytes) return false;
  std::size_t got = 0;
  while (got < want) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.get() + got, DWORD(want - got), &read, nullptr)) return false;
    if (read == 0) break;  // the file shrank since it was measured: what was read is the file
    got += read;
  }
  out.bytes = std::move(bytes);
  out.size = got;
  return true;
}

}  // namespace quillet

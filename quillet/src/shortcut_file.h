// A shell link (shortcut) file as the link object may see it. The file is
// read once into memory and its structure checked there: the shell's
// parser trusts the lengths and offsets it finds (Wine's reads past its
// buffers on malformed links and faults), so it is only ever handed bytes
// whose every length holds, and which cannot change after the check.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillet {

// The largest shortcut file read, in bytes: far more than the shell writes
// (its strings hold at most 64 K characters each); a larger file is no
// shortcut to resolve.
constexpr std::size_t kMaxShortcutFileBytes = 1 << 20;

// Where a LinkInfo string lies in the file: its offset and its length in
// characters (of 1 byte, or of 2 when wide). Length 0: none or empty.
struct RecordedString {
  std::size_t at = 0;
  std::size_t length = 0;
};

// What checkShellLink found.
struct ShellLinkLayout {
  std::size_t recordedPathLength = 0;  // characters of the LinkInfo's target path; 0: none
  // The target the LinkInfo records is its local base path followed by its
  // common path suffix, in ANSI and, when the LinkInfo has them, in UTF-16.
  RecordedString base, suffix, wideBase, wideSuffix;
};

// True when bytes[0, size) hold a well-formed shell link: the header of 76
// bytes with the link class identifier; an item ID list whose items fill
// its stated size exactly and end with the terminal item; a LinkInfo whose
// offsets all fall inside it, its strings terminated there; the strings the
// flags announce; extra data blocks of sound sizes up to the terminal one.
// Everything lies within the bytes. Fills `layout` when true.
bool checkShellLink(const std::uint8_t* bytes, std::size_t size, ShellLinkLayout& layout) noexcept;

// A file's bytes, read at once.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// Reads the whole regular file at `path` (shared with writers, as the
// shell opens links) in one pass. False when it cannot be opened or read,
// is not a disk file, or is larger than kMaxShortcutFileBytes.
bool readWholeFile(const wchar_t* path, FileBytes& out) noexcept;

}  // namespace quillet

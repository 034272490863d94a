// The loader: LoadLibraryA, the PROCINFO resource and the export directory
// (the call itself is in call.cpp).
#include <windows.h>

#include "vessory/host.h"

namespace vessory {

namespace {

// Loads a module and reads what it says about itself: the procedures listed in its PROCINFO
// resource and the names in its export directory. The constructor does the loading and parses the
// resource once, while exportedNames walks the mapped image on each call. A failed load or a
// missing resource does not throw; the lists just stay empty. The parser takes plain bytes, so it
// needs no module.
bool isSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<ProcedureInfo> parseProcinfo(const std::vector<std::uint8_t>& bytes) {
  std::vector<ProcedureInfo> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    std::string line(reinterpret_cast<const char*>(bytes.data()) + i, end - i);
    // Steps over the zero. A last line without one ends at the end of the bytes, and this then
    // stops the loop.
    i = end + 1;
    if (line.empty()) break;  // the empty line ends the resource
    // Only a semicolon in the first column is caught here; an indented one yields no letters and
    // is dropped further down.
    if (line[0] == ';') continue;
    std::size_t p = 0;
    while (p < line.size() && isSpace(line[p])) ++p;
    ProcedureInfo info;
    while (p < line.size() && !isSpace(line[p]) && line[p] != ';') info.letters += line[p++];
    while (p < line.size() && isSpace(line[p])) ++p;
    while (p < line.size() && !isSpace(line[p]) && line[p] != ';') info.name += line[p++];
    while (p < line.size() && isSpace(line[p])) ++p;
    // "SL foo ; Say it" gives letters "SL", name "foo" and caption "Say it". Other text after the
    // name is ignored, and the caption then stays empty.
    if (p < line.size() && line[p] == ';') {
      info.caption = line.substr(p + 1);
      while (!info.caption.empty() && isSpace(info.caption.front())) info.caption.erase(0, 1);
      while (!info.caption.empty() && isSpace(info.caption.back())) info.caption.pop_back();
    }
    if (info.letters.empty() || info.name.empty()) continue;
    out.push_back(std::move(info));
  }
  return out;
}

Library::Library(const std::string& path) {
  module_.reset(LoadLibraryA(path.c_str()));
  if (!module_) return;
  const HMODULE module = module_.get();
  // The cast is needed because RT_RCDATA is a wide-character pointer in Unicode builds, while this
  // is the ANSI call.
  HRSRC res = FindResourceExA(module, reinterpret_cast<LPCSTR>(RT_RCDATA), "PROCINFO",
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!res) return;
  HGLOBAL g = LoadResource(module, res);
  const DWORD size = SizeofResource(module, res);
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) return;
  const auto* b = static_cast<const std::uint8_t*>(p);
  // A copy, so procinfo_ does not point into the module's memory.
  procinfo_.assign(b, b + size);
  procedures_ = parseProcinfo(procinfo_);
}

Library::~Library() = default;

std::vector<std::string> Library::exportedNames() const {
  std::vector<std::string> names;
  if (!module_) return names;
  const auto* base = reinterpret_cast<const std::uint8_t*>(module_.get());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
  // Assumes a 32-bit module; in a 64-bit one the data directories lie at another offset.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return names;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dir.VirtualAddress || !dir.Size) return names;
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  // Functions exported by ordinal alone have no entry in this table and are not listed.
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

}  // namespace vessory

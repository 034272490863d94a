// Shortcut resolution through the shell's link object, fed from memory.
#include "shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstring>

#include "owners/com.h"
#include "shortcut_file.h"
#include "shortcut_target.h"

namespace quillet {

using owners::ComApartment;
using owners::ComPtr;

namespace {

// A recorded string of the checked bytes in ANSI (a UTF-16 one converted
// with the ANSI code page) into out (size bytes); "" when it is not there
// or does not fit.
std::string_view recordedAnsi(const FileBytes& file, const RecordedString& s, bool wide, char* out,
                              int size) noexcept {
  if (s.length == 0) return {};
  if (!wide) return {reinterpret_cast<const char*>(file.bytes.get() + s.at), s.length};
  // The file does not align its UTF-16 strings.
  wchar_t text[kShortcutBufferSize];
  if (s.length >= std::size_t(kShortcutBufferSize)) return {};
  std::memcpy(text, file.bytes.get() + s.at, s.length * sizeof(wchar_t));
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text, int(s.length), out, size, nullptr, nullptr);
  return {out, std::size_t(n > 0 ? n : 0)};
}

// The link object's answer made whole with the suffix the LinkInfo records
// (shortcut_target.h), by its ANSI strings or else its UTF-16 ones.
bool completetarget(const FileBytes& file, const ShellLinkLayout& layout, const char* answer,
                    char* target) noexcept {
  char base[2 * kShortcutBufferSize], suffix[2 * kShortcutBufferSize];
  const std::string_view said(answer);
  if (!wholeshortcuttarget(said, recordedAnsi(file, layout.base, false, base, sizeof base),
                           recordedAnsi(file, layout.suffix, false, suffix, sizeof suffix), target,
                           kShortcutBufferSize))
    return false;
  if (said != target || layout.wideSuffix.length == 0) return true;
  return wholeshortcuttarget(said, recordedAnsi(file, layout.wideBase, true, base, sizeof base),
                             recordedAnsi(file, layout.wideSuffix, true, suffix, sizeof suffix),
                             target, kShortcutBufferSize);
}

}  // namespace

bool getshortcuttarget(const char* shortcutPath, char* target) noexcept {
  target[0] = '\0';
  wchar_t widePath[kShortcutBufferSize];
  // Fails (0) when the path and its terminator do not fit.
  if (::MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, kShortcutBufferSize) <= 0)
    return false;
  // The bytes checked are the bytes the shell parses: read once, loaded
  // from memory, so the file cannot change in between.
  FileBytes file;
  ShellLinkLayout layout;
  if (!readWholeFile(widePath, file) || !checkShellLink(file.bytes.get(), file.size, layout))
    return false;
  // A target the buffer cannot hold whole is not handed back cut.
  if (layout.recordedPathLength >= std::size_t(kShortcutBufferSize)) return false;

  ComApartment apartment;  // ends COM only after every reference is gone
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistStream> persist;
  ComPtr<IStream> stream;
  bool found = false;
  owners::adoptNew(stream, ::SHCreateMemStream(file.bytes.get(), UINT(file.size)));
  if (stream &&
      SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(link.GetAddressOf()))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistStream,
                                     reinterpret_cast<void**>(persist.GetAddressOf()))) &&
      SUCCEEDED(persist->Load(stream.Get()))) {
    // One character more than a result may hold, so that a target the link
    // object cuts at the buffer shows as too long. GetPath does not
    // terminate what it cuts.
    char path[kShortcutBufferSize + 1] = {};
    WIN32_FIND_DATAA data;
    if (SUCCEEDED(link->GetPath(path, sizeof path, &data, SLGP_UNCPRIORITY))) {
      path[kShortcutBufferSize] = '\0';
      if (std::strlen(path) < std::size_t(kShortcutBufferSize))
        found = completetarget(file, layout, path, target);
    }
  }
  persist.Reset();
  link.Reset();
  stream.Reset();
  return found;
}

std::uint32_t resolveshortcutverb(ProcCallBlock* block, const HostServices* host) noexcept {
  extension::UniqueHandle result = extension::UniqueHandle::make(host, 0);
  if (!result) return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::ParamText path(block, 0);
  char target[kShortcutBufferSize];
  if (!path.ok() || !getshortcuttarget(path.c_str(), target)) target[0] = '\0';
  if (!extension::pushstringonhandle(host, target, result.get()))
    return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::returnhandle(block, host, result.handOver());
  return 1;
}

}  // namespace quillet

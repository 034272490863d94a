// Shortcut resolution through the shell's link object.
#include "shortcut.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include "owners/com.h"

namespace quillet {

using owners::ComApartment;
using owners::ComPtr;

bool getshortcuttarget(const char* shortcutPath, char* target) noexcept {
  target[0] = '\0';
  ComApartment apartment;  // ends COM only after both references are gone
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistFile> file;
  bool found = false;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(link.GetAddressOf()))) &&
      SUCCEEDED(
          link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf())))) {
    wchar_t widePath[kShortcutBufferSize];
    // Fails (0) when the path and its terminator do not fit.
    if (::MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, widePath, kShortcutBufferSize) > 0 &&
        SUCCEEDED(file->Load(widePath, STGM_READ))) {
      char path[kShortcutBufferSize] = {};
      WIN32_FIND_DATAA data;
      // The full MAX_PATH buffer and our own terminator: GetPath does not
      // terminate what it cuts.
      if (SUCCEEDED(link->GetPath(path, kShortcutBufferSize, &data, SLGP_UNCPRIORITY))) {
        path[kShortcutBufferSize - 1] = '\0';
        std::memcpy(target, path, kShortcutBufferSize);
        found = true;
      }
    }
  }
  file.Reset();
  link.Reset();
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

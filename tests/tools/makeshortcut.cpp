// makeshortcut.exe LINK TARGET: writes a shell link at LINK that points to
// TARGET (which need not exist), with the shell's own link object. Used by
// the demo to have a shortcut to resolve.
// makeshortcut.exe LINK BASE SUFFIX: writes, byte by byte, a link whose
// LinkInfo records the target as the local base path BASE and the common
// path suffix SUFFIX (as the shell writes links to network shares), which
// the shell's link object here does not write.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "shortcut_bytes.h"

namespace {

int linkObjectShortcut(const char* linkPath, const char* target) {
  if (FAILED(::CoInitialize(nullptr))) return 1;
  HRESULT hr = E_FAIL;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    hr = link->SetPath(target);
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
      wchar_t path[MAX_PATH];
      hr = ::MultiByteToWideChar(CP_ACP, 0, linkPath, -1, path, MAX_PATH) ? file->Save(path, TRUE)
                                                                          : E_INVALIDARG;
      file->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return linkObjectShortcut(argv[1], argv[2]);
  if (argc != 4 || !*argv[2]) return 2;
  quillet_test::LinkParts parts;
  parts.localBasePath = argv[2];
  parts.commonPathSuffix = argv[3];
  return quillet_test::writeBytes(argv[1], quillet_test::buildLink(parts)) ? 0 : 1;
}

// makeshortcut.exe LINK TARGET: writes a shell link at LINK that points to
// TARGET (which need not exist), with the shell's own link object. Used by
// the demo to have a shortcut to resolve.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (FAILED(::CoInitialize(nullptr))) return 1;
  HRESULT hr = E_FAIL;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    hr = link->SetPath(argv[2]);
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
      wchar_t path[MAX_PATH];
      hr = ::MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) ? file->Save(path, TRUE)
                                                                         : E_INVALIDARG;
      file->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}

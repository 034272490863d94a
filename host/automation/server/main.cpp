// vessory_automation_server.exe: the automation server started by COM
// (-Embedding) when no host process serves "Tarnwell.Vessory.Server2". It
// serves a host of its own (an empty database) and ends when the last
// object it handed out is released, or after a minute without any.
#include <windows.h>

#include <cstring>

#include "vessory/automation.h"

namespace {
DWORD gMainThread = 0;
void quitWhenIdle() { ::PostThreadMessageW(gMainThread, WM_QUIT, 0, 0); }
}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  for (int i = 1; i < argc; ++i)
    if (_stricmp(argv[i], "-Embedding") == 0 || _stricmp(argv[i], "/Embedding") == 0)
      embedding = true;
  if (!embedding) return 2;

  gMainThread = ::GetCurrentThreadId();
  if (FAILED(::CoInitialize(nullptr))) return 1;
  IClassFactory* factory = vessory::newAutomationFactory(quitWhenIdle);
  DWORD cookie = 0;
  const HRESULT hr = ::CoRegisterClassObject(vessory::kAutomationServerClsid, factory,
                                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) {
    // A client that starts us but never asks for an object must not leave us behind.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER && vessory::automationObjectsAlive() == 0) break;
      ::DispatchMessageW(&msg);
    }
    ::KillTimer(nullptr, timer);
    ::CoRevokeClassObject(cookie);
  }
  ::CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 1;
}

// vessory_automation_server.exe: the automation server started by COM
// (-Embedding) when no host process serves "Tarnwell.Vessory.Server2". It
// serves a host of its own (an empty database) and ends as soon as the last
// object it handed out is gone (a host process that registers later must
// not find this one still registered), or 5 s after its start when nobody
// asked for an object.
#include <windows.h>

#include <cstring>

#include "owners/com.h"
#include "vessory/automation.h"

namespace {
constexpr DWORD kUnusedMilliseconds = 5000;
}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  for (int i = 1; i < argc; ++i)
    if (_stricmp(argv[i], "-Embedding") == 0 || _stricmp(argv[i], "/Embedding") == 0)
      embedding = true;
  if (!embedding) return 2;

  const owners::ComApartment apartment;
  if (FAILED(apartment.result())) return 1;
  DWORD cookie = 0;
  HRESULT hr;
  {
    // COM holds its own reference while registered.
    owners::ComPtr<IClassFactory> factory;
    owners::adoptNew(factory, vessory::newAutomationFactory());
    hr = ::CoRegisterClassObject(vessory::kAutomationServerClsid, factory.Get(),
                                 CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
  if (SUCCEEDED(hr)) {
    // Also ends when a client starts us but never asks for an object.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, nullptr);
    const DWORD start = ::GetTickCount();
    bool served = false;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER) {
        // An object made and released between two ticks counts as served.
        served = served || vessory::automationObjectsMade() > 0;
        if (vessory::automationObjectsAlive() == 0 &&
            (served || ::GetTickCount() - start >= kUnusedMilliseconds))
          break;
      }
      ::DispatchMessageW(&msg);
    }
    ::KillTimer(nullptr, timer);
    ::CoRevokeClassObject(cookie);
  }
  return SUCCEEDED(hr) ? 0 : 1;
}

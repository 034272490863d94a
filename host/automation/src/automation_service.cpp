// Serving the host's automation object from the multithreaded apartment of
// this process. A thread of ours joins the MTA, registers the class object
// for local-server creation and holds the apartment open until the service
// ends, when it revokes the registration on the same thread.
#include <windows.h>

#include <thread>

#include "vessory/automation.h"

namespace vessory {

struct AutomationService::State {
  HANDLE registered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HRESULT status = E_FAIL;
  std::thread thread;

  ~State() {
    ::CloseHandle(registered);
    ::CloseHandle(stop);
  }

  void serve() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
      IClassFactory* factory = newAutomationFactory();
      hr = ::CoRegisterClassObject(kAutomationServerClsid, factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
      factory->Release();  // COM holds its own reference while registered
    }
    status = hr;
    ::SetEvent(registered);
    if (SUCCEEDED(status)) {
      ::WaitForSingleObject(stop, INFINITE);
      ::CoRevokeClassObject(cookie);
    }
    if (status != RPC_E_CHANGED_MODE) ::CoUninitialize();
  }
};

AutomationService::AutomationService() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
  ::WaitForSingleObject(state_->registered, INFINITE);
}

AutomationService::~AutomationService() {
  ::SetEvent(state_->stop);
  state_->thread.join();
}

HRESULT AutomationService::status() const { return state_->status; }

}  // namespace vessory

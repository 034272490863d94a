// Serving the host's automation object from the multithreaded apartment of
// this process. A thread of ours joins the MTA, registers the class object
// for local-server creation and holds the apartment open until the service
// ends, when it revokes the registration on the same thread.
#include <windows.h>

#include <thread>

#include "owners/com.h"
#include "owners/kernel.h"
#include "vessory/automation.h"

namespace vessory {

struct AutomationService::State {
  owners::UniqueKernelHandle registered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  owners::UniqueKernelHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HRESULT status = E_FAIL;
  std::thread thread;

  void serve() {
    const owners::ComApartment apartment(COINIT_MULTITHREADED);
    HRESULT hr = apartment.result();
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
      // COM holds its own reference while registered.
      owners::ComPtr<IClassFactory> factory;
      owners::adoptNew(factory, newAutomationFactory());
      hr = ::CoRegisterClassObject(kAutomationServerClsid, factory.Get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    }
    status = hr;
    ::SetEvent(registered.get());
    if (SUCCEEDED(status)) {
      ::WaitForSingleObject(stop.get(), INFINITE);
      ::CoRevokeClassObject(cookie);
    }
  }
};

AutomationService::AutomationService() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
  ::WaitForSingleObject(state_->registered.get(), INFINITE);
}

AutomationService::~AutomationService() {
  ::SetEvent(state_->stop.get());
  state_->thread.join();
}

HRESULT AutomationService::status() const { return state_->status; }

}  // namespace vessory

// Serving the host's automation object from the multithreaded apartment of
// this process. A thread of ours joins the MTA, registers the class object
// for local-server creation and holds the apartment open until the service
// ends, when it revokes the registration on the same thread.
#include "apartment_thread.h"
#include "vessory/automation.h"

namespace vessory {

struct AutomationService::State {
  DWORD cookie = 0;
  detail::ApartmentThread thread{COINIT_MULTITHREADED,
                                 [this] {
                                   // COM holds its own reference while registered.
                                   owners::ComPtr<IClassFactory> factory;
                                   owners::adoptNew(factory, newAutomationFactory());
                                   return ::CoRegisterClassObject(
                                       kAutomationServerClsid, factory.Get(), CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
                                 },
                                 [this] { ::CoRevokeClassObject(cookie); }};
};

AutomationService::AutomationService() : state_(std::make_unique<State>()) {}

AutomationService::~AutomationService() = default;

HRESULT AutomationService::status() const { return state_->thread.result(); }

}  // namespace vessory

// Serving the host's automation object from the multithreaded apartment of
// this process. A thread of ours joins the MTA, registers the class object
// for local-server creation and holds the apartment open until the service
// ends, when it revokes the registration on the same thread. A stale
// registration found ahead of ours is replaced (automation.h).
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

AutomationService::AutomationService() : state_(std::make_unique<State>()) {
  if (FAILED(state_->thread.result())) return;
  if (const AutomationProbe probe; isDeadServerAnswer(probe.result()))
    stale_ = probe.result();
  else
    return;
  state_.reset();
  const HRESULT restarted = restartClassTable();
  state_ = std::make_unique<State>();
  if (FAILED(restarted)) {
    failure_ = restarted;
    return;
  }
  if (const AutomationProbe again; isDeadServerAnswer(again.result())) failure_ = again.result();
}

AutomationService::~AutomationService() = default;

HRESULT AutomationService::status() const {
  return FAILED(state_->thread.result()) ? state_->thread.result() : failure_;
}

}  // namespace vessory

// Telling a stale registration of the automation class and replacing it.
#include "apartment_thread.h"
#include "vessory/automation.h"

namespace vessory {

namespace {

HRESULT lastError() { return HRESULT_FROM_WIN32(::GetLastError()); }

}  // namespace

struct AutomationProbe::State {
  owners::ComPtr<IDispatch> object;
  detail::ApartmentThread thread{
      COINIT_APARTMENTTHREADED,
      [this] {
        return ::CoCreateInstance(kAutomationServerClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()));
      },
      [this] { object.Reset(); }};
};

AutomationProbe::AutomationProbe() : state_(std::make_unique<State>()) {}

AutomationProbe::~AutomationProbe() = default;

HRESULT AutomationProbe::result() const { return state_->thread.result(); }

bool isDeadServerAnswer(HRESULT hr) {
  switch (static_cast<unsigned long>(hr)) {
    case 0x800706BAul:  // RPC_S_SERVER_UNAVAILABLE: what Wine answers here
    case 0x800706BEul:  // RPC_S_CALL_FAILED
    case 0x800706BFul:  // RPC_S_CALL_FAILED_DNE
    case 0x80010108ul:  // RPC_E_DISCONNECTED
    case 0x80010007ul:  // RPC_E_SERVER_DIED
    case 0x80010012ul:  // RPC_E_SERVER_DIED_DNE
      return true;
    default:
      return false;
  }
}

HRESULT restartClassTable() {
  const owners::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return lastError();
  const owners::UniqueServiceHandle service(
      ::OpenServiceW(manager.get(), L"RpcSs", SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return lastError();
  SERVICE_STATUS status{};
  if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
  // It stops within milliseconds here; the next activation starts it again.
  for (int i = 0; i < 250 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
    ::Sleep(20);
    if (!::QueryServiceStatus(service.get(), &status)) return lastError();
  }
  return status.dwCurrentState == SERVICE_STOPPED ? S_OK : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

}  // namespace vessory

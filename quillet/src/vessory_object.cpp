// Finding and creating the host's automation object.
#include "vessory_object.h"

namespace quillet {

bool getvessoryclassid(const wchar_t* progId, CLSID* clsid) noexcept {
  return SUCCEEDED(::CLSIDFromProgID(progId, clsid));
}

bool getvessoryidispatchinterface(const CLSID& clsid, ComPtr<IDispatch>& object) noexcept {
  object.Reset();
  // Local server only: the object lives in the host, not in the caller.
  return SUCCEEDED(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(object.GetAddressOf())));
}

bool getvessoryobject(const wchar_t* progId, ComPtr<IDispatch>& object) noexcept {
  CLSID clsid{};
  if (!getvessoryclassid(progId, &clsid)) return false;
  return getvessoryidispatchinterface(clsid, object);
}

void releasevessoryobject(ComPtr<IDispatch>& object) noexcept { object.Reset(); }

}  // namespace quillet

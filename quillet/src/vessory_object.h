// The host's automation object, handed to scripts as "Vessory". It is asked
// for anew on every run and never cached.
#pragma once

#include <oaidl.h>

#include "owners/com.h"

namespace quillet {

using owners::ComPtr;

// The programmatic identifier under which the host registers its server.
inline constexpr const wchar_t* kVessoryProgId = L"Tarnwell.Vessory.Server2";

// Class identifier of the programmatic identifier; false when unregistered.
bool getvessoryclassid(const wchar_t* progId, CLSID* clsid) noexcept;
// The object in a local server, for IDispatch; false when it cannot be had.
bool getvessoryidispatchinterface(const CLSID& clsid, ComPtr<IDispatch>& object) noexcept;
// Both steps; on true the caller holds one reference.
bool getvessoryobject(const wchar_t* progId, ComPtr<IDispatch>& object) noexcept;
// Releases the object once if there is one.
void releasevessoryobject(ComPtr<IDispatch>& object) noexcept;

}  // namespace quillet

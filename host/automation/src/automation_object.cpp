// The automation object: GetCell, SetCell and Echo on the process's host.
// Its methods may be called on any RPC thread; the host is thread-safe.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "owners/com.h"
#include "owners/com_object.h"
#include "vessory/automation.h"
#include "vessory/host.h"

namespace vessory {

namespace {

std::atomic<long> gAlive{0};  // live objects and server locks
std::atomic<long> gMade{0};   // objects and server locks ever made

void objectGone() { --gAlive; }

constexpr DISPID kGetCell = 1, kSetCell = 2, kEcho = 3;

struct MethodName {
  const wchar_t* name;
  DISPID id;
  UINT arguments;
};
constexpr MethodName kMethods[] = {
    {L"GetCell", kGetCell, 1}, {L"SetCell", kSetCell, 2}, {L"Echo", kEcho, 1}};

// Uses the usual two passes: the first call measures, the second fills. Passing an explicit length
// keeps embedded nulls and writes no terminator. Zero units return early because the API fails on
// a zero length; this also covers a null BSTR, whose length is 0.
std::string toAnsi(const wchar_t* text, UINT units) {
  if (units == 0) return {};
  const int n =
      ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), out.data(), n, nullptr,
                          nullptr);
  return out;
}

owners::UniqueBstr toBstr(const std::string& text) {
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // SysAllocStringLen adds room for a terminator beyond n and sets it, so the second pass may
  // write exactly n units. Empty text gives an empty BSTR; a null result means the allocation
  // failed, which GetCell reports.
  owners::UniqueBstr b(::SysAllocStringLen(nullptr, n > 0 ? n : 0));
  if (b && n > 0)
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), b.get(), n);
  return b;
}

// The argument as a string; false when it has no string form.
bool argumentText(const VARIANTARG& arg, std::string& text) {
  owners::UniqueVariant s;
  // Numbers pass too: a VT_I4 of 42 becomes "42". VT_NULL has no string form and fails.
  if (FAILED(::VariantChangeType(s.put(), const_cast<VARIANTARG*>(&arg), 0, VT_BSTR))) return false;
  text = toAnsi(V_BSTR(&s.get()), ::SysStringLen(V_BSTR(&s.get())));
  return true;
}

class AutomationObject final : public owners::ComObject<IDispatch> {
 public:
  AutomationObject() {
    ++gAlive;
    ++gMade;
  }

  // Zero says there is no type information, so clients must bind late through GetIDsOfNames and
  // Invoke.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    // Names match without regard to case. Further entries in names would be argument names, which
    // these methods don't have, so a count above 1 fails even when the method itself was found.
    for (const MethodName& m : kMethods)
      if (_wcsicmp(names[0], m.name) == 0) ids[0] = m.id;
    if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
  }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT* argError) override {
    // No C++ exception may cross the COM boundary, so whatever the host or a string allocation
    // throws becomes an HRESULT here.
    try {
      return invoke(id, params, result, argError);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  HRESULT invoke(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argError) {
    const MethodName* method = nullptr;
    for (const MethodName& m : kMethods)
      if (m.id == id) method = &m;
    if (!method) return DISP_E_MEMBERNOTFOUND;
    // The exact count keeps the indexing below in range: SetCell's two arguments put the path in
    // rgvarg[1] and the value in rgvarg[0].
    if (!params || params->cArgs != method->arguments) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Arguments arrive last first.
    const VARIANTARG& first = params->rgvarg[params->cArgs - 1];
    if (id == kEcho) return result ? ::VariantCopy(result, const_cast<VARIANTARG*>(&first)) : S_OK;

    std::string path;
    if (!argumentText(first, path)) {
      if (argError) *argError = 0;
      return DISP_E_TYPEMISMATCH;
    }
    Host& host = Host::instance();
    if (id == kGetCell) {
      if (!result) return S_OK;
      ::VariantInit(result);
      const std::optional<HostValue> cell = host.cell(path);
      // A missing cell is no error: the caller gets S_OK and an empty VARIANT.
      if (!cell) return S_OK;
      if (cell->typeCode == kTypeLong) {
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(cell->contents);
        return S_OK;
      }
      const std::string text =
          cell->typeCode == kTypeText ? host.bytesOf(cell->contents) : host.describe(*cell);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = toBstr(text).handOver();  // the caller's from now on
      return V_BSTR(result) ? S_OK : E_OUTOFMEMORY;
    }
    // SetCell
    const VARIANTARG& value = params->rgvarg[0];
    owners::UniqueVariant n;
    // With the by-reference flag masked off, a VT_I4 passed by reference still counts as an
    // integer.
    const VARTYPE vt = V_VT(&value) & ~VT_BYREF;
    const bool integral = vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_INT ||
                          vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT;
    // An integer that doesn't fit VT_I4, such as an unsigned 3000000000, fails this conversion and
    // is stored as text below.
    if (integral &&
        SUCCEEDED(::VariantChangeType(n.put(), const_cast<VARIANTARG*>(&value), 0, VT_I4))) {
      host.setLong(path, V_I4(&n.get()));
      return S_OK;
    }
    std::string text;
    if (!argumentText(value, text)) {
      if (argError) *argError = 1;
      return DISP_E_TYPEMISMATCH;
    }
    host.setText(path, text);
    if (result) ::VariantInit(result);
    return S_OK;
  }

  ~AutomationObject() override { objectGone(); }
};

class AutomationFactory final : public owners::ComObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    owners::ComPtr<IDispatch> object;
    try {
      owners::adoptNew<IDispatch>(object, new AutomationObject());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return object->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ++gAlive;
      ++gMade;
    } else
      objectGone();
    return S_OK;
  }
};

}  // namespace

long automationObjectsAlive() { return gAlive.load(); }

long automationObjectsMade() { return gMade.load(); }

IClassFactory* newAutomationFactory() { return new AutomationFactory(); }

}  // namespace vessory

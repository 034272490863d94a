// The recording doubles of the Script Control run.
#include "script_doubles.h"

#include <oleauto.h>

namespace quillet_test {

namespace {
// Turns text into plain ASCII for the log, with '?' for each unit from 128 up, so entries do not
// depend on the code page. A null BSTR gives an empty string.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (text)
    for (const wchar_t* p = text; *p; ++p) out += *p < 128 ? static_cast<char>(*p) : '?';
  return out;
}
}  // namespace

// Puts a new error object on the calling thread, replacing the one there. If it cannot be created,
// the thread's error information stays as it was.
void setErrorDescription(const std::wstring& description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(::CreateErrorInfo(&create))) return;
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    ::SetErrorInfo(0, info);
    // SetErrorInfo takes its own reference, so both local ones are released here.
    info->Release();
  }
  create->Release();
}

// Both bases derive from IUnknown, so the cast has to name one. IUnknown is answered through the
// same base every time, as COM identity requires.
STDMETHODIMP FakeScriptError::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == quillet::kScriptErrorIid)
    *out = static_cast<quillet::IScriptError*>(this);
  else if (iid == IID_ISupportErrorInfo)
    *out = static_cast<ISupportErrorInfo*>(this);
  else
    return *out = nullptr, E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP FakeScriptError::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == quillet::kScriptErrorIid ? S_OK : S_FALSE;
}

// The value is written even when a failure is scripted, so the caller has to go by the HRESULT.
STDMETHODIMP FakeScriptError::get_Number(LONG* n) {
  *n = number;
  return answer("Number", failures, "Number");
}
// The caller owns the returned string. A failure or an empty source gives a null BSTR, which
// stands for an empty string in COM.
STDMETHODIMP FakeScriptError::get_Source(BSTR* s) {
  const HRESULT hr = answer("Source", failures, "Source");
  *s = SUCCEEDED(hr) && !source.empty() ? ::SysAllocString(source.c_str()) : nullptr;
  return hr;
}
STDMETHODIMP FakeScriptError::get_Line(LONG* n) {
  *n = line;
  return answer("Line", failures, "Line");
}

// The flag is read at each query, so a test can switch error support between runs of the same
// control.
STDMETHODIMP FakeScriptControl::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == quillet::kScriptControlIid)
    *out = static_cast<quillet::IScriptControl*>(this);
  else if (iid == IID_ISupportErrorInfo && supportsErrorInfo)
    *out = static_cast<ISupportErrorInfo*>(this);
  else
    return *out = nullptr, E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP FakeScriptControl::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == quillet::kScriptControlIid ? S_OK : S_FALSE;
}

STDMETHODIMP FakeScriptControl::put_Language(BSTR language) {
  // The log gets the value, while the failure is looked up by the bare name, so a test can script
  // it without knowing the argument.
  return answer("Language(" + narrow(language) + ")", failures, "Language");
}
STDMETHODIMP FakeScriptControl::put_AllowUI(VARIANT_BOOL allow) {
  // Logged as a number so that 1 and VARIANT_TRUE, which is -1, stay distinct.
  return answer("AllowUI(" + std::to_string(allow) + ")", failures, "AllowUI");
}
STDMETHODIMP FakeScriptControl::put_UseSafeSubset(VARIANT_BOOL safe) {
  return answer("UseSafeSubset(" + std::to_string(safe) + ")", failures, "UseSafeSubset");
}
STDMETHODIMP FakeScriptControl::get_Error(quillet::IScriptError** error) {
  const HRESULT hr = answer("Error", failures, "Error");
  *error = SUCCEEDED(hr) ? errorObject : nullptr;
  // The caller gets its own reference. Without an error object the call still succeeds and gives
  // null.
  if (*error) (*error)->AddRef();
  return hr;
}
STDMETHODIMP FakeScriptControl::AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) {
  // Kept for comparison only, without a reference, so it must not be called through later. It is
  // recorded even when the call is scripted to fail.
  addedObject = object;
  return answer("AddObject(" + narrow(name) + "," + std::to_string(addMembers) + ")", failures,
                "AddObject");
}
STDMETHODIMP FakeScriptControl::AddCode(BSTR code) {
  return answer("AddCode(" + narrow(code) + ")", failures, "AddCode");
}
STDMETHODIMP FakeScriptControl::Run(BSTR procedure, SAFEARRAY** parameters, VARIANT* result) {
  // Starting at -1 makes a missing array count as 0 arguments. For a zero-based array of two, the
  // upper bound is 1 and the log shows 2.
  LONG upper = -1;
  if (parameters && *parameters) ::SafeArrayGetUBound(*parameters, 1, &upper);
  const HRESULT hr =
      answer("Run(" + narrow(procedure) + "," + std::to_string(upper + 1) + ")", failures, "Run");
  // The result is written only on success, and its string then belongs to the caller. The old
  // content is not cleared first, so the caller has to pass an empty VARIANT.
  if (SUCCEEDED(hr)) {
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = ::SysAllocString(runValue.c_str());
  }
  return hr;
}

STDMETHODIMP FakeHostObject::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FakeFactory::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FakeFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  // Counted before the aggregation check, so refused requests count too.
  ++created;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The callback must return a reference the caller owns; the doubles' QueryInterface does so by
  // calling AddRef.
  return create_(iid, out);
}

// The call fills cookie_ while status_ is being initialised, so cookie_ must stay declared before
// status_; in the other order its initial 0 would overwrite the cookie.
ClassRegistration::ClassRegistration(const CLSID& clsid, IClassFactory* factory, DWORD context)
    : status_(::CoRegisterClassObject(clsid, factory, context, REGCLS_MULTIPLEUSE, &cookie_)) {}

ClassRegistration::~ClassRegistration() {
  // A failed registration left no valid cookie, so there is nothing to revoke.
  if (SUCCEEDED(status_)) ::CoRevokeClassObject(cookie_);
}

}  // namespace quillet_test

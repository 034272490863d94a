// Recording doubles for the Script Control run: a Script Control and its
// error object that record every call in a shared log, answer as scripted,
// can attach error information, and count references; a recording host
// object; and a class factory to plant any of them with
// CoRegisterClassObject in the test's own apartment.
#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "script_control.h"

namespace quillet_test {

using CallLog = std::vector<std::string>;

// How a scripted call fails: its HRESULT and, when withInfo, the
// description handed over through SetErrorInfo.
struct Failure {
  HRESULT code = S_OK;
  bool withInfo = false;
  std::wstring description;
};

// Leaves error information with the description for the caller to fetch.
void setErrorDescription(const std::wstring& description);

// Base of the doubles: IDispatch methods nobody should call, reference count.
template <typename Interface>
class CountedDispatch : public Interface {
 public:
  explicit CountedDispatch(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  LONG refs = 1;  // the test's own reference
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override {
    log_.push_back(name_ + ".Release");
    return --refs;
  }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return unexpected("GetTypeInfoCount"); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return unexpected("GetTypeInfo"); }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return unexpected("GetIDsOfNames");
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return unexpected("Invoke");
  }

 protected:
  HRESULT unexpected(const char* what) {
    log_.push_back(name_ + ".UNEXPECTED " + what);
    return E_NOTIMPL;
  }
  HRESULT answer(const std::string& call, const std::map<std::string, Failure>& failures,
                 const std::string& key) {
    log_.push_back(name_ + "." + call);
    const auto it = failures.find(key);
    // Like a real object, every call leaves its own error information (or
    // none), never a stale one from an earlier call.
    ::SetErrorInfo(0, nullptr);
    if (it == failures.end()) return S_OK;
    if (it->second.withInfo) setErrorDescription(it->second.description);
    return it->second.code;
  }
  CallLog& log_;
  std::string name_;
};

class FakeScriptError final : public CountedDispatch<quillet::IScriptError>,
                              public ISupportErrorInfo {
 public:
  explicit FakeScriptError(CallLog& log) : CountedDispatch(log, "error") {}
  LONG number = 0;
  std::wstring source;
  LONG line = 0;
  std::map<std::string, Failure> failures;  // by property: "Number", "Source", "Line"

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CountedDispatch::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CountedDispatch::Release(); }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

  STDMETHODIMP get_Number(LONG* n) override;
  STDMETHODIMP get_Source(BSTR* s) override;
  STDMETHODIMP get_Description(BSTR*) override { return unexpected("Description"); }
  STDMETHODIMP get_HelpFile(BSTR*) override { return unexpected("HelpFile"); }
  STDMETHODIMP get_HelpContext(LONG*) override { return unexpected("HelpContext"); }
  STDMETHODIMP get_Text(BSTR*) override { return unexpected("Text"); }
  STDMETHODIMP get_Line(LONG* n) override;
  STDMETHODIMP get_Column(LONG*) override { return unexpected("Column"); }
  STDMETHODIMP Clear() override { return unexpected("Clear"); }
};

class FakeScriptControl final : public CountedDispatch<quillet::IScriptControl>,
                                public ISupportErrorInfo {
 public:
  explicit FakeScriptControl(CallLog& log) : CountedDispatch(log, "control") {}
  // By operation: "Language", "UseSafeSubset", "AllowUI", "AddCode",
  // "AddObject", "Run", "Error".
  std::map<std::string, Failure> failures;
  bool supportsErrorInfo = true;           // what ISupportErrorInfo answers
  FakeScriptError* errorObject = nullptr;  // what Error gives (may be null)
  std::wstring runValue = L"done";         // Run's string result
  IDispatch* addedObject = nullptr;        // what AddObject was given (not held)

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CountedDispatch::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CountedDispatch::Release(); }
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

  STDMETHODIMP get_Language(BSTR*) override { return unexpected("get_Language"); }
  STDMETHODIMP put_Language(BSTR language) override;
  STDMETHODIMP get_State(LONG*) override { return unexpected("get_State"); }
  STDMETHODIMP put_State(LONG) override { return unexpected("put_State"); }
  STDMETHODIMP put_SitehWnd(LONG) override { return unexpected("put_SitehWnd"); }
  STDMETHODIMP get_SitehWnd(LONG*) override { return unexpected("get_SitehWnd"); }
  STDMETHODIMP get_Timeout(LONG*) override { return unexpected("get_Timeout"); }
  STDMETHODIMP put_Timeout(LONG) override { return unexpected("put_Timeout"); }
  STDMETHODIMP get_AllowUI(VARIANT_BOOL*) override { return unexpected("get_AllowUI"); }
  STDMETHODIMP put_AllowUI(VARIANT_BOOL allow) override;
  STDMETHODIMP get_UseSafeSubset(VARIANT_BOOL*) override { return unexpected("get_UseSafeSubset"); }
  STDMETHODIMP put_UseSafeSubset(VARIANT_BOOL safe) override;
  STDMETHODIMP get_Modules(IDispatch**) override { return unexpected("Modules"); }
  STDMETHODIMP get_Error(quillet::IScriptError** error) override;
  STDMETHODIMP get_CodeObject(IDispatch**) override { return unexpected("CodeObject"); }
  STDMETHODIMP get_Procedures(IDispatch**) override { return unexpected("Procedures"); }
  STDMETHODIMP _AboutBox() override { return unexpected("_AboutBox"); }
  STDMETHODIMP AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) override;
  STDMETHODIMP Reset() override { return unexpected("Reset"); }
  STDMETHODIMP AddCode(BSTR code) override;
  STDMETHODIMP Eval(BSTR, VARIANT*) override { return unexpected("Eval"); }
  STDMETHODIMP ExecuteStatement(BSTR) override { return unexpected("ExecuteStatement"); }
  STDMETHODIMP Run(BSTR procedure, SAFEARRAY** parameters, VARIANT* result) override;
};

// The host object double: IDispatch only, nothing is called on it here.
class FakeHostObject final : public CountedDispatch<IDispatch> {
 public:
  explicit FakeHostObject(CallLog& log) : CountedDispatch(log, "vessory") {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
};

// A class factory whose CreateInstance runs `create`; counts its calls.
class FakeFactory final : public IClassFactory {
 public:
  explicit FakeFactory(std::function<HRESULT(REFIID, void**)> create)
      : create_(std::move(create)) {}
  int created = 0;
  LONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::function<HRESULT(REFIID, void**)> create_;
};

// CoRegisterClassObject for the life of the scope, on the calling thread.
class ClassRegistration {
 public:
  ClassRegistration(const CLSID& clsid, IClassFactory* factory, DWORD context);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;
  HRESULT status() const { return status_; }

 private:
  DWORD cookie_ = 0;
  HRESULT status_;
};

}  // namespace quillet_test

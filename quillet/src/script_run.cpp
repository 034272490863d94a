// callscript and its COM part. The run keeps no state between calls: each
// call makes its own Script Control (and with it a fresh script engine).
#include "script_run.h"

#include <ole2.h>

#include "com_error.h"
#include "owners/com.h"
#include "conversion.h"
#include "error_text.h"
#include "script_control.h"
#include "vessory_object.h"

namespace quillet {

using owners::ComApartment;
using owners::ComPtr;
using owners::UniqueBstr;
using owners::UniqueSafeArray;
using owners::UniqueVariant;

namespace {

// The references a run holds; released in the run's fixed order.
struct RunObjects {
  ComPtr<IScriptControl> control;
  ComPtr<IScriptError> error;  // fetched only by the script-error handler
  ComPtr<IDispatch> vessory;

  void releaseInOrder() noexcept {
    releasevessoryobject(vessory);
    error.Reset();
    control.Reset();
  }
};

// Class context 7 admits a local server, so the object is made for
// IUnknown, put into its running state, and only then asked for
// IScriptControl. E_NOINTERFACE leaves the reference empty (its first use
// raises E_POINTER); every other failure raises.
ComPtr<IScriptControl> createScriptControl() {
  ComPtr<IScriptControl> control;
  ComPtr<IUnknown> unknown;
  HRESULT hr =
      ::CoCreateInstance(kScriptControlClsid, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = ::OleRun(unknown.Get());
  if (SUCCEEDED(hr))
    hr = unknown->QueryInterface(kScriptControlIid,
                                 reinterpret_cast<void**>(control.GetAddressOf()));
  if (FAILED(hr) && hr != E_NOINTERFACE) raiseComError(hr);
  return control;
}

IScriptControl* use(const ComPtr<IScriptControl>& control) {
  if (!control) raiseComError(E_POINTER);
  return control.Get();
}

void checkControl(HRESULT hr, IScriptControl* control) {
  checkComCall(hr, control, kScriptControlIid);
}

// The script steps, in their fixed order; any COM error raises.
void runScriptSteps(const HostServices* host, BSTR code, BSTR language, BSTR procedure,
                    SAFEARRAY* arguments, ValueHandle result, const wchar_t* serverProgId,
                    RunObjects& objects) {
  checkControl(use(objects.control)->put_Language(language), objects.control.Get());
  checkControl(use(objects.control)->put_UseSafeSubset(VARIANT_FALSE), objects.control.Get());
  // The value 1, not VARIANT_TRUE (-1): the control is given exactly this.
  checkControl(use(objects.control)->put_AllowUI(1), objects.control.Get());
  checkControl(use(objects.control)->AddCode(code), objects.control.Get());
  if (getvessoryobject(serverProgId, objects.vessory)) {
    UniqueBstr name(::SysAllocString(L"Vessory"));
    if (!name.get()) raiseComError(E_OUTOFMEMORY);
    checkControl(use(objects.control)->AddObject(name.get(), objects.vessory.Get(), VARIANT_FALSE),
                 objects.control.Get());
  }
  UniqueVariant value;
  checkControl(use(objects.control)->Run(procedure, &arguments, value.put()),
               objects.control.Get());
  extension::pushstringonhandle(host, varianttotext(value.get()).c_str(), result);
}

}  // namespace

void callscriptcontrol(const HostServices* host, BSTR code, BSTR language, BSTR procedure,
                       SAFEARRAY* arguments, ValueHandle result,
                       const wchar_t* serverProgId) noexcept {
  ComApartment apartment;  // outlives every reference below
  RunObjects objects;
  try {
    objects.control = createScriptControl();
    try {
      runScriptSteps(host, code, language, procedure, arguments, result, serverProgId, objects);
    } catch (const ComError& error) {
      appendScriptErrorText(host, result, error, objects.control.Get(), objects.error);
    }
  } catch (const ComError& error) {
    appendComErrorText(host, result, error);
  } catch (...) {
    appendLastResortText(host, result);
  }
  objects.releaseInOrder();
}

namespace {
constexpr char kArgumentFailure[] = "Error reading the argument list";
}  // namespace

std::uint32_t callscript(ProcCallBlock* block, const HostServices* host,
                         const wchar_t* serverProgId) noexcept {
  // Without a root the host cannot give the argument list; without a handle
  // there is nowhere to put a value or an error text: the host's own failure
  // path (false and errorText) is the only honest answer, and nothing runs.
  const RootRef root = host->getCurrentRoot();
  if (root == 0) return extension::reportFailure(block, extension::kNoRootFailure);
  extension::UniqueHandle result = extension::UniqueHandle::make(host, 0);
  if (!result) return extension::reportFailure(block, extension::kReturnBufferFailure);
  const extension::ResultWatch watch;
  try {
    UniqueBstr code = getbstrparameter(block, 0);
    UniqueBstr language = getbstrparameter(block, 1);
    UniqueBstr procedure = getbstrparameter(block, 2);
    const HostValue list = extension::getlistparameter(block, 3);
    UniqueSafeArray arguments = listtosafearray(host, root, list);
    callscriptcontrol(host, code.get(), language.get(), procedure.get(), arguments.get(),
                      result.get(), serverProgId);
  } catch (const HostFailure&) {
    return extension::reportFailure(block, kArgumentFailure);
  } catch (const ComError& error) {
    // Reading the parameters or building the arguments failed before any
    // script ran: reported like a failed creation of the control.
    appendComErrorText(host, result.get(), error);
  } catch (...) {
    appendLastResortText(host, result.get());
  }
  // A value or error text the host could not take whole must not read as
  // the script's value.
  if (!watch.whole()) return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::returnhandle(block, host, result.handOver());
  return 1;
}

}  // namespace quillet

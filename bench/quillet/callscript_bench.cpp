// callscript of a trivial JScript function against the same Script Control
// steps written out here (create, OleRun, Language, UseSafeSubset, AllowUI,
// AddCode, host object, AddObject, Run, change to text, release), in the
// same run. Prints both
// per-call times and their ratio (the goal is below 1.1). Run with no
// automation server serving in the process; both sides then ask for the
// host object the same way: the process serves its own host (as the real
// host does), so both reach it in this process's multithreaded apartment.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <ole2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "script_control.h"
#include "vessory/automation.h"
#include "vessory/host.h"

namespace {

const char kCode[] = "function f(a, b) { return a + b; }";

double secondsPerCall(int calls, void (*once)()) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) once();
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  return d.count() / calls;
}

vessory::Library* gLibrary = nullptr;
ValueHandle gArguments = 0;

void viaCallscript() {
  const vessory::CallOutcome outcome = gLibrary->call(
      "callscript", {vessory::Argument::Text(kCode), vessory::Argument::Text("JScript"),
                     vessory::Argument::Text("f"), vessory::Argument::List(gArguments)});
  vessory::Host::instance().disposeHandle(outcome.resultValue);
}

void direct() {
  using quillet::IScriptControl;
  ::CoInitialize(nullptr);
  IUnknown* unknown = nullptr;
  IScriptControl* control = nullptr;
  if (SUCCEEDED(::CoCreateInstance(quillet::kScriptControlClsid, nullptr, 7, IID_IUnknown,
                                   reinterpret_cast<void**>(&unknown)))) {
    ::OleRun(unknown);
    unknown->QueryInterface(quillet::kScriptControlIid, reinterpret_cast<void**>(&control));
    unknown->Release();
  }
  if (control) {
    BSTR language = ::SysAllocString(L"JScript");
    BSTR code = ::SysAllocString(L"function f(a, b) { return a + b; }");
    BSTR name = ::SysAllocString(L"f");
    control->put_Language(language);
    control->put_UseSafeSubset(0);
    control->put_AllowUI(1);
    control->AddCode(code);
    // The same host-object lookup callscript makes.
    CLSID clsid;
    IDispatch* vessory = nullptr;
    if (SUCCEEDED(::CLSIDFromProgID(L"Tarnwell.Vessory.Server2", &clsid)))
      ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(&vessory));
    if (vessory) {
      BSTR object = ::SysAllocString(L"Vessory");
      control->AddObject(object, vessory, 0);
      ::SysFreeString(object);
    }
    SAFEARRAY* args = ::SafeArrayCreateVector(VT_VARIANT, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
      VARIANT v;
      V_VT(&v) = VT_BSTR;
      V_BSTR(&v) = ::SysAllocString(i ? L"b" : L"a");
      ::SafeArrayPutElement(args, &i, &v);
      ::VariantClear(&v);
    }
    VARIANT result, text;
    ::VariantInit(&result);
    ::VariantInit(&text);
    control->Run(name, &args, &result);
    ::VariantChangeType(&text, &result, 0, VT_BSTR);
    char ansi[64];
    ::WideCharToMultiByte(CP_ACP, 0, V_BSTR(&text), -1, ansi, sizeof ansi, nullptr, nullptr);
    ::VariantClear(&text);
    ::VariantClear(&result);
    ::SafeArrayDestroy(args);
    if (vessory) vessory->Release();
    ::SysFreeString(language);
    ::SysFreeString(code);
    ::SysFreeString(name);
    control->Release();
  }
  ::CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  vessory::Library library("quillet.dll");
  if (!library.loaded()) {
    std::fprintf(stderr, "quillet.dll not found\n");
    return 1;
  }
  gLibrary = &library;
  vessory::AutomationService service;
  vessory::Host& host = vessory::Host::instance();
  const HostValue arguments = host.list({host.text("a"), host.text("b")});
  gArguments = arguments.contents;

  // Warm both paths (engine DLLs loaded, caches filled), then alternate
  // rounds so drift affects both alike.
  viaCallscript();
  direct();
  double quilletTime = 0, directTime = 0;
  const int rounds = 5;
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d\n", r);
    quilletTime += secondsPerCall(calls / rounds, viaCallscript);
    directTime += secondsPerCall(calls / rounds, direct);
  }
  quilletTime /= rounds;
  directTime /= rounds;
  host.dispose(arguments);
  std::printf("callscript: %.1f us per call\n", quilletTime * 1e6);
  std::printf("direct Script Control steps: %.1f us per call\n", directTime * 1e6);
  std::printf("ratio callscript / direct: %.3f (goal < 1.1)\n", quilletTime / directTime);
  return 0;
}

// The in-process COM server entry points. quillet serves no class of its
// own: there is no class factory to hand out, no object or lock that could
// keep the module loaded, and nothing to register. No application-framework
// object is kept: no behaviour depends on one beyond these answers.
#include <objbase.h>

extern "C" {

HRESULT __stdcall DllGetClassObject(REFCLSID, REFIID, void** object) {
  if (object) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllCanUnloadNow() { return S_OK; }

HRESULT __stdcall DllRegisterServer() { return S_OK; }

}  // extern "C"

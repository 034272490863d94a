// The tests' view of the recording double: its exports looked up once in
// the instance COM loaded.
#include "recording_double.h"

#include <browser_window.h>
#include <oleauto.h>

namespace tolvane_testing {

namespace {

using owners::lookUpExport;

// module also serves as the flag for the whole table: it stays non-null only when each pointer
// below it was found, so callers test it alone.
struct Functions {
  HMODULE module = nullptr;
  void(__cdecl* reset)() = nullptr;
  void(__cdecl* clearCalls)() = nullptr;
  int(__cdecl* callCount)() = nullptr;
  const char*(__cdecl* callText)(int) = nullptr;
  int(__cdecl* callObject)(int) = nullptr;
  void(__cdecl* withhold)(const char*) = nullptr;
  void(__cdecl* answer)(const char*, HRESULT) = nullptr;
  int(__cdecl* objectsMade)() = nullptr;
  LONG(__cdecl* references)() = nullptr;
  LONG(__cdecl* heldReferences)() = nullptr;
  IOleClientSite*(__cdecl* clientSite)() = nullptr;
  IDispatch*(__cdecl* eventSink)() = nullptr;
  HRESULT(__cdecl* fire)(DISPID, VARIANT*, UINT) = nullptr;
};

Functions load() {
  Functions f;
  // The module is not freed again, so the function pointers stay valid for the rest of the
  // process.
  f.module = ::LoadLibraryA("recording_browser.dll");
  if (!f.module) return f;
  // The chain stops at the first export that is missing and leaves the pointers after it null.
  const bool all = lookUpExport(f.module, "doubleReset", f.reset) &&
                   lookUpExport(f.module, "doubleClearCalls", f.clearCalls) &&
                   lookUpExport(f.module, "doubleCallCount", f.callCount) &&
                   lookUpExport(f.module, "doubleCallText", f.callText) &&
                   lookUpExport(f.module, "doubleCallObject", f.callObject) &&
                   lookUpExport(f.module, "doubleWithhold", f.withhold) &&
                   lookUpExport(f.module, "doubleAnswer", f.answer) &&
                   lookUpExport(f.module, "doubleObjectsMade", f.objectsMade) &&
                   lookUpExport(f.module, "doubleReferences", f.references) &&
                   lookUpExport(f.module, "doubleHeldReferences", f.heldReferences) &&
                   lookUpExport(f.module, "doubleClientSite", f.clientSite) &&
                   lookUpExport(f.module, "doubleEventSink", f.eventSink) &&
                   lookUpExport(f.module, "doubleFire", f.fire);
  // A partly filled table counts as no double at all. Otherwise available() would be true and a
  // later call could go through a null pointer.
  if (!all) f.module = nullptr;
  return f;
}

// The lookup runs at the first use and its result is kept, a failed one too: a DLL that was
// missing then is not looked for again.
const Functions& fns() {
  static const Functions f = load();
  return f;
}

// Object 0 selects the calls of all objects, since the double numbers its objects from 1. The
// texts are copied into strings, so the result outlasts a later reset() or clearCalls(). Without
// the double the list is empty.
std::vector<std::string> collect(int object) {
  std::vector<std::string> out;
  if (!fns().module) return out;
  const int count = fns().callCount();
  for (int i = 0; i < count; ++i) {
    if (object == 0 || fns().callObject(i) == object) out.emplace_back(fns().callText(i));
  }
  return out;
}

}  // namespace

bool RecordingDouble::available() noexcept { return fns().module != nullptr; }
void RecordingDouble::reset() {
  if (available()) fns().reset();
}
void RecordingDouble::clearCalls() {
  if (available()) fns().clearCalls();
}
std::vector<std::string> RecordingDouble::calls() { return collect(0); }
std::vector<std::string> RecordingDouble::callsOf(int object) { return collect(object); }
void RecordingDouble::withhold(const char* name) {
  if (available()) fns().withhold(name);
}
void RecordingDouble::answer(const char* method, HRESULT hr) {
  if (available()) fns().answer(method, hr);
}
int RecordingDouble::objectsMade() { return available() ? fns().objectsMade() : 0; }
// -1 instead of 0 when the double is missing, so that the answer can't pass for a balanced count.
LONG RecordingDouble::references() { return available() ? fns().references() : -1; }
LONG RecordingDouble::heldReferences() { return available() ? fns().heldReferences() : -1; }
IOleClientSite* RecordingDouble::clientSite() { return available() ? fns().clientSite() : nullptr; }
IDispatch* RecordingDouble::eventSink() { return available() ? fns().eventSink() : nullptr; }

HRESULT RecordingDouble::fire(DISPID id, std::initializer_list<VARIANT> args) {
  if (!available()) return E_UNEXPECTED;
  // First a plain copy in the event's own order, then the reversed one that is sent: {command,
  // enabled} goes out as {enabled, command}. The copies are bitwise and not cleared here, so a
  // BSTR inside still belongs to the VARIANT the caller made.
  std::vector<VARIANT> reversed(args.begin(), args.end());  // DISPPARAMS: last argument first
  std::vector<VARIANT> params(reversed.rbegin(), reversed.rend());
  // An event without arguments passes a null pointer with a count of 0.
  return fns().fire(id, params.empty() ? nullptr : params.data(), static_cast<UINT>(params.size()));
}

VARIANT variantI4(LONG value) {
  VARIANT v;
  ::VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

VARIANT variantBool(bool value) {
  VARIANT v;
  ::VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  // VARIANT_TRUE is -1, so the bool is mapped and not simply cast, which would give 1.
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT variantBstr(const wchar_t* text) {
  VARIANT v;
  ::VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  // SysAllocString returns null when memory runs out, which then looks the same as a null text.
  V_BSTR(&v) = text ? ::SysAllocString(text) : nullptr;
  return v;
}

}  // namespace tolvane_testing

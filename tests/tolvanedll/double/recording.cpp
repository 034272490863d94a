// The record and the functions through which a test reads and steers it.
// A test loads this same DLL by name after COM did, so both see one record.
#include "recording.h"

#include <cstdio>

#include "browser_object.h"

namespace recording_browser {

Record& record() noexcept {
  static Record r;
  return r;
}

void logCall(int object, const char* format, ...) noexcept {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    record().calls.push_back(Call{object, text});
  } catch (...) {
  }
}

HRESULT answerFor(const char* method, HRESULT fallback) noexcept {
  for (const auto& [name, answer] : record().answers) {
    if (name == method) return answer;
  }
  return fallback;
}

bool isWithheld(const char* interfaceName) noexcept {
  for (const std::string& name : record().withheld) {
    if (name == interfaceName) return true;
  }
  return false;
}

}  // namespace recording_browser

using recording_browser::record;

extern "C" {

// Forgets the calls, the scripted answers and the withheld interfaces, and
// numbers objects from 1 again. Live objects keep their references.
void doubleReset() {
  record().calls.clear();
  record().withheld.clear();
  record().answers.clear();
  record().objectsMade = 0;
}

void doubleClearCalls() { record().calls.clear(); }

int doubleCallCount() { return static_cast<int>(record().calls.size()); }

// Text of call i ("Method(arguments)"), or null past the end.
const char* doubleCallText(int i) {
  if (i < 0 || i >= doubleCallCount()) return nullptr;
  return record().calls[static_cast<size_t>(i)].text.c_str();
}

// Which object (1, 2, ...) received call i; 0 past the end.
int doubleCallObject(int i) {
  if (i < 0 || i >= doubleCallCount()) return 0;
  return record().calls[static_cast<size_t>(i)].object;
}

// QueryInterface of objects made from now on denies the interface, named
// like "IWebBrowser2" (so the legacy control is "IWebBrowser2" withheld).
void doubleWithhold(const char* interfaceName) {
  try {
    record().withheld.emplace_back(interfaceName);
  } catch (...) {
  }
}

// The named method ("get_Offline", "FindConnectionPoint", ...) answers hr.
void doubleAnswer(const char* method, HRESULT hr) {
  try {
    record().answers.emplace_back(method, hr);
  } catch (...) {
  }
}

int doubleObjectsMade() { return record().objectsMade; }

// References outstanding on all live objects of the double (0: all released).
LONG doubleReferences() { return record().references; }

// References the double holds on the container's client site and event sink.
LONG doubleHeldReferences() { return record().heldByDouble; }

// The client site the newest object was given (borrowed), or null.
IOleClientSite* doubleClientSite() {
  recording_browser::BrowserObject* newest = recording_browser::BrowserObject::newest();
  return newest ? newest->clientSite() : nullptr;
}

// The event sink advised on the newest object (borrowed), or null.
IDispatch* doubleEventSink() {
  recording_browser::BrowserObject* newest = recording_browser::BrowserObject::newest();
  return newest ? newest->eventSink() : nullptr;
}

// Fires event id at the newest object's sink with args in DISPPARAMS order
// (the event's last argument first); the sink's answer, or E_UNEXPECTED
// without a sink.
HRESULT doubleFire(DISPID id, VARIANT* args, UINT count) {
  recording_browser::BrowserObject* newest = recording_browser::BrowserObject::newest();
  return newest ? newest->fire(id, args, count) : E_UNEXPECTED;
}

}  // extern "C"

// The tests' view of the recording WebBrowser double (recording_browser.dll):
// the same DLL instance COM loaded, reached through its exported functions.
// Usable only in the prefix where the double replaces the real control.
#pragma once

#include <oaidl.h>
#include <ocidl.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tolvane_testing {

class RecordingDouble {
 public:
  // False when the DLL or one of its functions is missing.
  static bool available() noexcept;

  // Forget calls, scripted answers and withheld interfaces.
  static void reset();
  static void clearCalls();
  // Every call since the last reset or clear, "Method(arguments)", in order.
  static std::vector<std::string> calls();
  // The same, of one object only (1 = first made since the reset).
  static std::vector<std::string> callsOf(int object);
  // Objects made from now on deny the interface ("IWebBrowser2" makes the
  // legacy control).
  static void withhold(const char* interfaceName);
  // The named method answers hr from now on.
  static void answer(const char* method, HRESULT hr);
  static int objectsMade();
  // References outstanding on live objects of the double.
  static LONG references();
  // References the double holds on the container's site and sink.
  static LONG heldReferences();
  // Borrowed pointers the newest object was given, or null.
  static IOleClientSite* clientSite();
  static IDispatch* eventSink();
  // Fires the event with its arguments in the event's own order.
  static HRESULT fire(DISPID id, std::initializer_list<VARIANT> args = {});
};

// VARIANT makers for fire(); the BSTR one keeps its string alive until the
// test ends (leaked on purpose: a handful of small strings per process).
VARIANT variantI4(LONG value);
VARIANT variantBool(bool value);
VARIANT variantBstr(const wchar_t* text);  // null text gives a null BSTR

}  // namespace tolvane_testing

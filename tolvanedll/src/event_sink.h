// The receiver of the WebBrowser control's DWebBrowserEvents2: it carries
// status texts, the title and the back/forward states to its BrowserHost.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cassert>

#include "owners/com_object.h"

namespace tolvane {

struct BrowserHost;

// Answers IDispatch and IUnknown only, not DWebBrowserEvents2 itself: the
// control calls the sink through IDispatch.
class BrowserEventSink final : public owners::ComObject<IDispatch> {
 public:
  // Count 1: the owner's reference. The owner is not reference-counted.
  explicit BrowserEventSink(BrowserHost* owner) noexcept : owner_(owner) { assert(owner); }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* ids) override;
  // Acts on events 102 (status text), 105 (command state) and 113 (title);
  // answers S_OK to every member and never writes the outputs.
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  ~BrowserEventSink() override = default;  // only through Release

  BrowserHost* owner_;  // set at construction, never cleared
};

}  // namespace tolvane

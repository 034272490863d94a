// The receiver of the WebBrowser control's DWebBrowserEvents2: it carries
// status texts, the title and the back/forward states to its BrowserHost.
#pragma once

#include <oaidl.h>
#include <windows.h>

namespace tolvane {

struct BrowserHost;

class BrowserEventSink final : public IDispatch {
 public:
  // Count 1: the owner's reference. The owner is not reference-counted.
  explicit BrowserEventSink(BrowserHost* owner) noexcept : owner_(owner) {}
  BrowserEventSink(const BrowserEventSink&) = delete;
  BrowserEventSink& operator=(const BrowserEventSink&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* ids) override;
  // Acts on events 102 (status text), 105 (command state) and 113 (title);
  // answers S_OK to every member and never writes the outputs.
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  ~BrowserEventSink() = default;  // only through Release

  LONG refs_ = 1;
  BrowserHost* owner_;  // set at construction, never cleared
};

}  // namespace tolvane

// A recording stand-in for the WebBrowser control: the interfaces the
// container uses, every call logged with its arguments, scripted answers,
// and one reference count shared with its connection point.
#pragma once

#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>
#include <windows.h>

namespace recording_browser {

class BrowserObject;

// The DWebBrowserEvents2 connection point; its references count on its
// browser object.
class EventPoint final : public IConnectionPoint {
 public:
  explicit EventPoint(BrowserObject& owner) noexcept : owner_(owner) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

 private:
  BrowserObject& owner_;
};

class BrowserObject final : public IWebBrowser2,
                            public IOleObject,
                            public IPersistStreamInit,
                            public IOleInPlaceObject,
                            public IOleInPlaceActiveObject,
                            public IConnectionPointContainer {
 public:
  BrowserObject() noexcept;
  BrowserObject(const BrowserObject&) = delete;
  BrowserObject& operator=(const BrowserObject&) = delete;

  static BrowserObject* newest() noexcept;  // the latest live object, or null
  IOleClientSite* clientSite() const noexcept { return site_; }
  IDispatch* eventSink() const noexcept { return sink_; }
  HRESULT fire(DISPID id, VARIANT* args, UINT count) noexcept;

  ULONG addRef() noexcept;
  ULONG release() noexcept;
  HRESULT advise(IUnknown* sink, DWORD* cookie) noexcept;
  HRESULT unadvise(DWORD cookie) noexcept;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT*) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override;

  // IWebBrowser: what the container calls
  STDMETHODIMP GoBack() override;
  STDMETHODIMP GoForward() override;
  STDMETHODIMP GoHome() override;
  STDMETHODIMP GoSearch() override;
  STDMETHODIMP Navigate(BSTR url, VARIANT* flags, VARIANT* target, VARIANT* postData,
                        VARIANT* headers) override;
  STDMETHODIMP Refresh() override;
  STDMETHODIMP Stop() override;
  // IWebBrowser2: what the container calls
  STDMETHODIMP Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData,
                         VARIANT* headers) override;
  STDMETHODIMP get_Offline(VARIANT_BOOL* offline) override;
  STDMETHODIMP put_Offline(VARIANT_BOOL offline) override;

  // IOleObject: what the container calls
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP Close(DWORD saveOption) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index, HWND parent,
                      LPCRECT position) override;
  // IPersistStreamInit: what the container calls
  STDMETHODIMP InitNew() override;
  // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject: what the container calls
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
  STDMETHODIMP TranslateAccelerator(LPMSG message) override;
  // IConnectionPointContainer
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // Everything else is logged as "unexpected:<name>" and answers E_NOTIMPL.
#define RECORDING_UNUSED(name, params) STDMETHODIMP name params override;
#include "unused_methods.inc"
#undef RECORDING_UNUSED

 private:
  ~BrowserObject();
  void log(const char* format, ...) noexcept;
  HRESULT unexpected(const char* name) noexcept;
  // A command without arguments: logged by name, answered as scripted.
  HRESULT command(const char* name) noexcept;

  const int number_;  // 1, 2, ... since the last reset
  LONG refs_ = 0;     // shared with point_
  EventPoint point_{*this};
  IOleClientSite* site_ = nullptr;  // held from SetClientSite until SetClientSite(null)
  IDispatch* sink_ = nullptr;       // held from Advise until Unadvise
  DWORD cookie_ = 0;
  VARIANT_BOOL offline_ = VARIANT_FALSE;
  const bool withholdBrowser2_, withholdBrowser_, withholdOleObject_, withholdPersist_,
      withholdInPlace_, withholdActive_, withholdPoints_;
};

}  // namespace recording_browser

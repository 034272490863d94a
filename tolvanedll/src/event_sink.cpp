// The sink of the control's DWebBrowserEvents2: it keeps the back and
// forward enable states and shows status texts and the page title.
#include "event_sink.h"

#include <exdispid.h>

#include "ansi_text.h"
#include "browser_host.h"
#include "container_site.h"

namespace tolvane {

STDMETHODIMP BrowserEventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Not DWebBrowserEvents2 itself: the control calls the sink through
  // IDispatch only.
  if (iid == IID_IDispatch || iid == IID_IUnknown) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) BrowserEventSink::AddRef() { return static_cast<ULONG>(++refs_); }

STDMETHODIMP_(ULONG) BrowserEventSink::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP BrowserEventSink::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP BrowserEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// The event's last argument is element 0 of rgvarg. The values are read as
// the event defines them; the VARIANT types are not checked, but an event
// with fewer arguments than it defines is ignored rather than read past.
STDMETHODIMP BrowserEventSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params,
                                      VARIANT*, EXCEPINFO*, UINT*) {
  if (!owner_) return S_OK;
  const UINT argCount = params && params->rgvarg ? params->cArgs : 0;
  switch (member) {
    case DISPID_STATUSTEXTCHANGE:
      if (argCount >= 1 && owner_->site) owner_->site->SetStatusText(V_BSTR(&params->rgvarg[0]));
      break;
    case DISPID_COMMANDSTATECHANGE:
      if (argCount >= 2) {
        const LONG command = V_I4(&params->rgvarg[1]);
        const LONG enable = V_BOOL(&params->rgvarg[0]);  // widened with its sign: true is -1
        if (command == CSC_NAVIGATEFORWARD) owner_->forwardEnabled = enable;
        if (command == CSC_NAVIGATEBACK) owner_->backEnabled = enable;
      }
      break;
    case DISPID_TITLECHANGE:
      if (argCount >= 1 && V_BSTR(&params->rgvarg[0])) {
        const AnsiText title = toAnsiText(V_BSTR(&params->rgvarg[0]));
        ::SetWindowTextA(owner_->window, title.text);
      }
      break;
    default:  // DownloadComplete, DownloadBegin, PropertyChange and the rest
      break;
  }
  return S_OK;
}

}  // namespace tolvane

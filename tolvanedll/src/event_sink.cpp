// The sink of the control's DWebBrowserEvents2: it keeps the back and
// forward enable states and shows status texts and the page title.
#include "event_sink.h"

#include <exdispid.h>

#include "ansi_text.h"
#include "browser_host.h"
#include "container_site.h"

namespace tolvane {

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

// The OLE container site of the WebBrowser control: its creation and
// in-place activation in the host window, the site interfaces the control
// calls, and the status bar texts it sends.
#include "container_site.h"

#include "ansi_text.h"

using Microsoft::WRL::ComPtr;

namespace tolvane {

// The handles are only stored, without a check. GetWindow and SetStatusText test them with
// IsWindow on every call, so a null or already destroyed window is tolerated there.
void ContainerSite::setWindows(HWND host, HWND status) noexcept {
  hostWindow_ = host;
  statusWindow_ = status;
}

// Reports no failure to the caller: an unknown ProgID or a failed creation leaves no new control,
// and the methods that test control_ then do nothing. A control without IOleObject is kept but
// gets neither a site nor InitNew.
void ContainerSite::createControl(const wchar_t* progId) noexcept {
  CLSID clsid;
  if (FAILED(::CLSIDFromProgID(progId, &clsid))) return;
  if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown,
                                reinterpret_cast<void**>(control_.ReleaseAndGetAddressOf())))) {
    control_.Reset();
    return;
  }
  ComPtr<IOleObject> object;
  if (FAILED(control_.As(&object))) return;
  // The site goes in before InitNew, so a control that consults its site while initializing
  // already has one. The control holds a reference to this object from here until closeControl
  // takes the site away.
  object->SetClientSite(static_cast<IOleClientSite*>(this));
  object.Reset();
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(control_.As(&persist))) return;
  persist->InitNew();
}

// Call setControlRect first, or the verbs get the initial empty rectangle. During DoVerb the
// control calls back into this object (CanInPlaceActivate, GetWindow, GetWindowContext), so the
// host window must be set as well. The verbs' results are dropped.
void ContainerSite::activateControl() noexcept {
  if (!control_) return;
  IOleClientSite* const active = this;
  ComPtr<IOleObject> object;
  if (SUCCEEDED(control_.As(&object))) {
    object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, active, 0, hostWindow_, &position_);
    object->DoVerb(OLEIVERB_SHOW, nullptr, active, 0, hostWindow_, &position_);
    object.Reset();
  }
  if (SUCCEEDED(control_.As(&object))) {
    object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, active, 0, hostWindow_, &position_);
  }
}

ComPtr<IUnknown> ContainerSite::getControl() const noexcept { return control_; }

// The rectangle is kept even without a control, so one set early still serves activateControl.
// Right and bottom are edges, not sizes: 10, 20, 310, 220 gives a control 300 wide and 200 high.
// The same rectangle is passed as the clip, so nothing of the control is cut off.
void ContainerSite::setControlRect(LONG left, LONG top, LONG right, LONG bottom) noexcept {
  position_ = RECT{left, top, right, bottom};
  if (!control_) return;
  ComPtr<IOleInPlaceObject> inPlace;
  if (SUCCEEDED(control_.As(&inPlace))) inPlace->SetObjectRects(&position_, &position_);
}

// The active object is asked of the control on each call, because SetActiveObject keeps none.
// Whether the control used the key is not passed back.
void ContainerSite::translateKey(MSG* message) noexcept {
  if (!control_) return;
  ComPtr<IOleInPlaceActiveObject> active;
  if (SUCCEEDED(control_.As(&active))) active->TranslateAccelerator(message);
}

// A second call returns at once, since the first leaves control_ null.
void ContainerSite::closeControl() noexcept {
  if (!control_) return;
  ComPtr<IOleObject> object;
  if (SUCCEEDED(control_.As(&object))) {
    object->Close(OLECLOSE_NOSAVE);
    // Breaks the reference cycle: this object owns the control and the control holds its site.
    // Without this call neither count could be relied on to reach zero.
    object->SetClientSite(nullptr);
    object.Reset();
  }
  ComPtr<IOleInPlaceObject> inPlace;
  // UI deactivation precedes in-place deactivation, the reverse of the order in activateControl.
  if (SUCCEEDED(control_.As(&inPlace))) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace.Reset();
  }
  control_.Reset();
}

// IOleClientSite

STDMETHODIMP ContainerSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::GetContainer(IOleContainer**) { return E_NOINTERFACE; }
STDMETHODIMP ContainerSite::ShowObject() { return S_OK; }
STDMETHODIMP ContainerSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP ContainerSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// IOleWindow

STDMETHODIMP ContainerSite::GetWindow(HWND* window) {
  if (!::IsWindow(hostWindow_)) return S_FALSE;  // the output stays as it was
  *window = hostWindow_;
  return S_OK;
}

STDMETHODIMP ContainerSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// IOleInPlaceSite

STDMETHODIMP ContainerSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP ContainerSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP ContainerSite::OnUIActivate() { return S_OK; }

// Offers this same object as the frame, and no separate document window. Both rectangles cover the
// host's whole client area, not position_: an 800 by 600 client area gives 0, 0, 800, 600 for
// each.
STDMETHODIMP ContainerSite::GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  *frame = static_cast<IOleInPlaceFrame*>(this);
  *document = nullptr;
  RECT client{0, 0, 0, 0};
  // If the size can't be read, the control is told an empty rectangle rather than leftover values.
  if (!::GetClientRect(hostWindow_, &client)) client = RECT{0, 0, 0, 0};
  *position = RECT{0, 0, client.right, client.bottom};
  *clip = *position;
  info->cb = sizeof(OLEINPLACEFRAMEINFO);
  info->fMDIApp = FALSE;
  info->hwndFrame = hostWindow_;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  AddRef();  // for the frame handed out
  return S_OK;
}

STDMETHODIMP ContainerSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP ContainerSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::DeactivateAndUndo() { return E_NOTIMPL; }
// The container keeps the control where the window procedure put it.
STDMETHODIMP ContainerSite::OnPosRectChange(LPCRECT) { return S_OK; }

// IOleInPlaceUIWindow / IOleInPlaceFrame

STDMETHODIMP ContainerSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
  return E_NOTIMPL;
}
STDMETHODIMP ContainerSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::RemoveMenus(HMENU) { return E_NOTIMPL; }

STDMETHODIMP ContainerSite::SetStatusText(LPCOLESTR text) {
  // The event sink passes the event's string on unchecked, so a null one is stopped here before
  // the conversion.
  if (!text) return E_POINTER;
  AnsiText ansi = toAnsiText(text);
  // SendMessageA returns only after the status window has handled the text, so the local buffer
  // lives long enough; a posted message would outlive it.
  if (::IsWindow(statusWindow_)) {
    ::SendMessageA(statusWindow_, WM_USER + 1, 0, reinterpret_cast<LPARAM>(ansi.text));
  }
  return S_OK;
}

STDMETHODIMP ContainerSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// IOleControlSite

STDMETHODIMP ContainerSite::OnControlInfoChanged() { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::LockInPlaceActive(BOOL) { return E_NOTIMPL; }

STDMETHODIMP ContainerSite::GetExtendedControl(IDispatch** extended) {
  if (!extended) return E_INVALIDARG;
  *extended = static_cast<IDispatch*>(this);
  // The caller releases the pointer it gets, so it needs a reference of its own.
  AddRef();
  return S_OK;
}

STDMETHODIMP ContainerSite::TransformCoords(POINTL*, POINTF*, DWORD) { return E_NOTIMPL; }
// Differs from the frame's overload only in the second parameter, DWORD instead of WORD. S_FALSE
// says the site did not use the key, leaving it to the control.
STDMETHODIMP ContainerSite::TranslateAccelerator(MSG*, DWORD) { return S_FALSE; }
STDMETHODIMP ContainerSite::OnFocus(BOOL) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::ShowPropertyFrame() { return E_NOTIMPL; }

// IDispatch

STDMETHODIMP ContainerSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP ContainerSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP ContainerSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// Requests for ambient properties arrive here too; with each one refused, the control falls back
// on its own value.
STDMETHODIMP ContainerSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace tolvane

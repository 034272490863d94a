// The OLE container in which the WebBrowser control lives in place inside
// the host window. It declines almost every container service, so the
// control runs with its own defaults; what it does take is the window, the
// in-place rectangle and the status texts.
#pragma once

#include <ocidl.h>
#include <ole2.h>
#include <windows.h>
#include <wrl/client.h>

#include "owners/com_object.h"

namespace tolvane {

// One object, five interfaces (in this order; IUnknown is the client
// site's); IOleWindow is answered by the in-place site, IOleInPlaceUIWindow
// by the frame. It lives on the host window's thread only.
class ContainerSite final
    : public owners::ComObject<IOleClientSite, owners::Chain<IOleInPlaceSite, IOleWindow>,
                               owners::Chain<IOleInPlaceFrame, IOleInPlaceUIWindow>,
                               IOleControlSite, IDispatch> {
 public:
  ContainerSite() noexcept = default;  // count 1: the owner's reference

  // Set before createControl.
  void setWindows(HWND host, HWND status) noexcept;
  // Creates the control of the ProgID, gives it this site and InitNew.
  void createControl(const wchar_t* progId) noexcept;
  // DoVerb in-place activate, show, then UI activate, with the stored rectangle.
  void activateControl() noexcept;
  // The control with a reference for the caller, or null.
  Microsoft::WRL::ComPtr<IUnknown> getControl() const noexcept;
  // Stores the rectangle; with a control also SetObjectRects.
  void setControlRect(LONG left, LONG top, LONG right, LONG bottom) noexcept;
  // Hands a key message to the control's TranslateAccelerator.
  void translateKey(MSG* message) noexcept;
  // Close, detach, deactivate and release the control.
  void closeControl() noexcept;

  // IOleClientSite
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL show) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // IOleWindow (one implementation for the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  STDMETHODIMP Scroll(SIZE extent) override;
  STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(LPCRECT position) override;

  // IOleInPlaceUIWindow / IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT border) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  STDMETHODIMP InsertMenus(HMENU menu, LPOLEMENUGROUPWIDTHS widths) override;
  STDMETHODIMP SetMenu(HMENU menu, HOLEMENU shared, HWND object) override;
  STDMETHODIMP RemoveMenus(HMENU menu) override;
  // Sends the text, in the ANSI code page and cut to 259 bytes, to the
  // status window as SB_SETTEXTA (0x0401).
  STDMETHODIMP SetStatusText(LPCOLESTR text) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;
  STDMETHODIMP TranslateAccelerator(LPMSG message, WORD id) override;

  // IOleControlSite
  STDMETHODIMP OnControlInfoChanged() override;
  STDMETHODIMP LockInPlaceActive(BOOL lock) override;
  STDMETHODIMP GetExtendedControl(IDispatch** extended) override;
  STDMETHODIMP TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) override;
  STDMETHODIMP TranslateAccelerator(MSG* message, DWORD modifiers) override;
  STDMETHODIMP OnFocus(BOOL gotFocus) override;
  STDMETHODIMP ShowPropertyFrame() override;

  // IDispatch: the ambient properties, of which there are none.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  ~ContainerSite() override = default;  // only through Release

  HWND hostWindow_ = nullptr;                 // contains the control
  HWND statusWindow_ = nullptr;               // receives the status texts
  Microsoft::WRL::ComPtr<IUnknown> control_;  // the WebBrowser object, once created
  RECT position_{0, 0, 0, 0};                 // the control's rectangle in the host window
};

}  // namespace tolvane

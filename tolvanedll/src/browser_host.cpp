// The browser object: setup of the container, control and events in the
// host's window, navigation by address or item ID list, the argument-less
// commands, the offline flag, and the teardown on the window's destruction.
#include "browser_host.h"

#include <exdisp.h>

#include <cstddef>
#include <new>

#include "container_site.h"
#include "event_sink.h"
#include "folder_dde.h"
#include "folder_dde_names.h"
#include "id_list.h"
#include "owners/com.h"

using Microsoft::WRL::ComPtr;

namespace tolvane {

// The fields sit in their fixed order, each pointer owner one word wide.
static_assert(offsetof(BrowserHost, window) == 4 && offsetof(BrowserHost, site) == 8 &&
              offsetof(BrowserHost, browser) == 12 && offsetof(BrowserHost, eventCookie) == 16 &&
              offsetof(BrowserHost, sink) == 20 && offsetof(BrowserHost, busy) == 24 &&
              offsetof(BrowserHost, forwardEnabled) == 28 &&
              offsetof(BrowserHost, backEnabled) == 32 && offsetof(BrowserHost, legacy) == 36 &&
              sizeof(BrowserHost) == 40);

namespace {

// The connection point of DWebBrowserEvents2 on the site's control, or null.
ComPtr<IConnectionPoint> findEventPoint(ContainerSite& site) noexcept {
  // Asks the site for its control on each call, so connecting and disconnecting both need a site
  // whose control is still open. Any failed step gives null, which both callers take as nothing to
  // do.
  ComPtr<IConnectionPoint> point;
  ComPtr<IUnknown> control = site.getControl();
  if (!control) return point;
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(control.As(&container))) return point;
  if (FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) point.Reset();
  return point;
}

constexpr char kDesktopWord[] = "desktop";

// ASCII-only case folding: "desktop" must not depend on the locale. The
// word's NUL is compared too, so only the whole text matches.
bool isDesktopWord(const char* text) noexcept {
  // The loop covers eight characters, the NUL included. "desk" fails at index 4, where its own NUL
  // meets 't', so nothing past the end of a shorter text is read; "desktops" fails at index 7.
  for (size_t i = 0; i < sizeof kDesktopWord; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDesktopWord[i]) return false;
  }
  return true;
}

}  // namespace

// Out of memory leaves sink null. connectEvents() then does nothing and the browser works without
// events.
BrowserHost::BrowserHost() noexcept {
  owners::adoptNew(sink, new (std::nothrow) BrowserEventSink(this));
}

BrowserHost::~BrowserHost() = default;

// Null for a window whose user data is still 0, and again once tearDown() has cleared it.
BrowserHost* attachedHost(HWND window) noexcept {
  return reinterpret_cast<BrowserHost*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Reports no failure: a step that fails leaves browser, site or eventCookie empty, and the other
// methods test browser or site before they use it.
void BrowserHost::setup(DWORD firstValue, HWND hostWindow, HWND statusWindow) noexcept {
  value = firstValue;
  window = hostWindow;
  ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  readFolderDdeNames();
  beginFolderRequests(*this);
  owners::adoptNew(site, new (std::nothrow) ContainerSite);
  if (!site) return;
  site->setWindows(window, statusWindow);
  site->createControl(L"Shell.Explorer");
  site->activateControl();
  if (ComPtr<IUnknown> control = site->getControl()) {
    // The newer interface is tried first, since ID lists and the offline flag need it.
    if (FAILED(control.As(&browser))) {
      // Only the older interface: held in the same field, used through it alone.
      legacy = 1;
      // IWebBrowser2 derives from IWebBrowser, so the methods of the older interface have the same
      // vtable slots in both. Any method beyond those must stay behind a check of legacy.
      if (FAILED(control->QueryInterface(
              IID_IWebBrowser, reinterpret_cast<void**>(browser.ReleaseAndGetAddressOf())))) {
        browser.Reset();
      }
    }
  }
  // Comes last because the connection point is looked up on the control, which must exist by then.
  connectEvents();
}

void BrowserHost::navigateToUrl(const char* text) noexcept {
  if (!browser || !text) return;
  // The length includes the NUL: "c:\" gives 4, so a BSTR of 3 characters is allocated.
  // SysAllocStringLen adds room for a NUL, and the second conversion fills exactly those 4. An
  // empty text gives length 1 and is still navigated to, as an empty address.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return;
  owners::UniqueBstr address{::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1))};
  if (!address) return;
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, address.get(), length);
  // Navigate belongs to the older interface, so this path serves both kinds of control.
  IWebBrowser* const navigator = browser.Get();
  navigator->Navigate(address.get(), nullptr, nullptr, nullptr, nullptr);
}

void BrowserHost::navigateToIdList(LPCITEMIDLIST list) noexcept {
  // Navigate2 exists only in IWebBrowser2.
  if (!browser || legacy) return;
  const UINT size = idListSize(list);
  owners::UniqueSafeArray bytes{::SafeArrayCreateVector(VT_UI1, 0, size)};
  if (!bytes) return;
  {
    // The inner block ends the access to the array's data before the array moves into the VARIANT.
    const owners::SafeArrayAccess data(bytes.get());
    if (!data.get()) return;
    if (size) ::CopyMemory(data.get(), list, size);
  }
  owners::UniqueVariant address;
  V_VT(address.address()) = VT_ARRAY | VT_UI1;
  V_ARRAY(address.address()) = bytes.handOver();  // the VARIANT owns it now
  // One empty VARIANT stands for the four optional arguments: flags, frame name, post data and
  // headers.
  owners::UniqueVariant empty;
  browser->Navigate2(address.address(), empty.address(), empty.address(), empty.address(),
                     empty.address());
}

void BrowserHost::navigate(const char* text) noexcept {
  if (!browser || !text) return;
  if (!isDesktopWord(text)) {
    navigateToUrl(text);
    return;
  }
  // The older interface can't take an ID list, so the drive's root replaces the desktop, as it
  // does below when the shell gives no list.
  if (legacy) {
    navigateToUrl("c:\\");
    return;
  }
  UniqueIdList desktop;
  if (SUCCEEDED(::SHGetSpecialFolderLocation(window, CSIDL_DESKTOP, desktop.put())) && desktop) {
    navigateToIdList(desktop.get());
  } else {
    navigateToUrl("c:\\");
  }
}

// Uses only methods of IWebBrowser, so the commands work on a legacy control too. Their results
// are dropped: going back without a history changes nothing and is not reported.
void BrowserHost::command(BrowserCommand which) noexcept {
  if (!browser) return;
  IWebBrowser* const b = browser.Get();
  switch (which) {
    case BrowserCommand::back:
      b->GoBack();
      break;
    case BrowserCommand::forward:
      b->GoForward();
      break;
    case BrowserCommand::home:
      b->GoHome();
      break;
    case BrowserCommand::search:
      b->GoSearch();
      break;
    case BrowserCommand::stop:
      b->Stop();
      break;
    case BrowserCommand::refresh:
      b->Refresh();
      break;
  }
}

short BrowserHost::readOffline(short* flag) noexcept {
  if (!browser || legacy) return 0;
  VARIANT_BOOL offline = VARIANT_FALSE;
  // Stricter than FAILED(): a success code other than S_OK also counts as not read, and *flag
  // keeps the caller's value.
  if (browser->get_Offline(&offline) != S_OK) return 0;
  *flag = offline;
  return 1;
}

// The flag is passed on unchanged as a VARIANT_BOOL, so true is -1.
short BrowserHost::writeOffline(short flag) noexcept {
  if (!browser || legacy) return 0;
  return browser->put_Offline(flag) == S_OK ? 1 : 0;
}

void BrowserHost::connectEvents() noexcept {
  if (!site || !sink) return;
  if (ComPtr<IConnectionPoint> point = findEventPoint(*site.Get())) {
    DWORD cookie = 0;
    // The cookie is stored only on success, so eventCookie stays as it was when the control
    // refuses the sink.
    if (SUCCEEDED(point->Advise(sink.Get(), &cookie))) eventCookie = cookie;
  }
}

void BrowserHost::disconnectEvents() noexcept {
  if (!site) return;
  if (ComPtr<IConnectionPoint> point = findEventPoint(*site.Get())) point->Unadvise(eventCookie);
}

// The window's pointer is cleared first, so attachedHost() gives null for messages that arrive
// during the teardown. The references go next, and the quit message for the thread's loop is
// posted last.
void BrowserHost::tearDown() noexcept {
  ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  browser.Reset();
  // Must run before the site closes its control, because the connection point is found again
  // through that control.
  disconnectEvents();
  sink.Reset();
  if (site) {
    site->closeControl();
    site.Reset();
  }
  ::PostQuitMessage(0);
}

}  // namespace tolvane

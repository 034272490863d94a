// The recording WebBrowser double's object: every call logged with its
// arguments, the scripted answers, and the event connection point.
#include "browser_object.h"

#include <exdispid.h>
#include <olectl.h>

#include <cstdio>
#include <string>

#include "recording.h"

namespace recording_browser {

namespace {

// Set by each constructor, so the last object made wins. When that object dies this becomes null,
// even if an older object is still alive.
BrowserObject* newestObject = nullptr;

// Tells apart the three ways a caller can leave out or give an optional argument: no pointer, a
// VT_EMPTY variant, or a variant of some other type. The value itself is not logged.
const char* optional(const VARIANT* v) noexcept {
  if (!v) return "null";
  return V_VT(v) == VT_EMPTY ? "empty" : "set";
}

// Converts through the system's ANSI code page, so characters outside that page do not appear
// unchanged in the log.
std::string ansi(const wchar_t* wide) {
  if (!wide) return "(null)";
  char text[1024] = "";
  ::WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

std::string rect(LPCRECT r) {
  if (!r) return "null";
  // Four 32-bit numbers of at most 11 characters, three commas and the terminator need 48 bytes,
  // so 64 always suffice. A 640 by 480 area at the origin gives "0,0,640,480".
  char text[64];
  std::snprintf(text, sizeof text, "%ld,%ld,%ld,%ld", r->left, r->top, r->right, r->bottom);
  return text;
}

}  // namespace

// IConnectionPoint

STDMETHODIMP EventPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // The point answers IUnknown with itself, not with the browser object: it has a COM identity of
  // its own although it shares the object's count.
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
// The point is a member of its owner, so a reference to it must keep the whole object alive.
// Releasing the last one through here destroys the owner and this point with it.
STDMETHODIMP_(ULONG) EventPoint::AddRef() { return owner_.addRef(); }
STDMETHODIMP_(ULONG) EventPoint::Release() { return owner_.release(); }
STDMETHODIMP EventPoint::GetConnectionInterface(IID* iid) {
  *iid = DIID_DWebBrowserEvents2;
  return S_OK;
}
STDMETHODIMP EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  *container = &owner_;
  owner_.addRef();
  return S_OK;
}
STDMETHODIMP EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
  return owner_.advise(sink, cookie);
}
STDMETHODIMP EventPoint::Unadvise(DWORD cookie) { return owner_.unadvise(cookie); }
STDMETHODIMP EventPoint::EnumConnections(IEnumConnections**) { return E_NOTIMPL; }

// The browser object

BrowserObject::BrowserObject() noexcept
    : number_(++record().objectsMade),
      withholdBrowser2_(isWithheld("IWebBrowser2")),
      withholdBrowser_(isWithheld("IWebBrowser")),
      withholdOleObject_(isWithheld("IOleObject")),
      withholdPersist_(isWithheld("IPersistStreamInit")),
      withholdInPlace_(isWithheld("IOleInPlaceObject")),
      withholdActive_(isWithheld("IOleInPlaceActiveObject")),
      withholdPoints_(isWithheld("IConnectionPointContainer")) {
  // The withheld flags were copied just above, so names withheld later affect only objects made
  // after that.
  newestObject = this;
}

BrowserObject::~BrowserObject() {
  if (newestObject == this) newestObject = nullptr;
  // A container that forgot to detach: let go so the count shows it.
  if (site_) {
    site_->Release();
    --record().heldByDouble;
  }
  if (sink_) {
    sink_->Release();
    --record().heldByDouble;
  }
}

BrowserObject* BrowserObject::newest() noexcept { return newestObject; }

// The count starts at 0, so a creator must take a reference before any paired QueryInterface and
// Release; otherwise a refused interface would leave the object with no reference to release.
ULONG BrowserObject::addRef() noexcept {
  ++record().references;
  return static_cast<ULONG>(++refs_);
}

ULONG BrowserObject::release() noexcept {
  --record().references;
  // The result is kept in a local because refs_ no longer exists once the object has deleted
  // itself.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

void BrowserObject::log(const char* format, ...) noexcept {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" because logCall formats again: a percent sign in a logged
  // address would otherwise be read as a conversion. Text beyond 1023 characters is cut off.
  logCall(number_, "%s", text);
}

HRESULT BrowserObject::unexpected(const char* name) noexcept {
  log("unexpected:%s", name);
  return E_NOTIMPL;
}

HRESULT BrowserObject::fire(DISPID id, VARIANT* args, UINT count) noexcept {
  if (!sink_) return E_UNEXPECTED;
  // Only positional arguments are passed, last one first: for an event with two parameters,
  // args[0] is the second. The result and exception pointers are null, so a handler can hand back
  // values only through by-reference variants in args.
  DISPPARAMS params{args, nullptr, count, 0};
  return sink_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                       nullptr, nullptr);
}

HRESULT BrowserObject::advise(IUnknown* sink, DWORD* cookie) noexcept {
  // The scripted answer is asked for first, so a scripted failure comes back before the arguments
  // are looked at and no sink is taken. A scripted success code does not skip the normal path,
  // which returns S_OK.
  HRESULT hr = answerFor("Advise", S_OK);
  if (FAILED(hr)) {
    log("Advise -> 0x%08lX", static_cast<unsigned long>(hr));
    return hr;
  }
  // One sink at a time: a second Advise is refused until Unadvise has cleared the first.
  if (sink_ || !sink || !cookie) {
    log("Advise(%s)", sink_ ? "second sink" : "null");
    return E_INVALIDARG;
  }
  // The real control asks for the event interface and falls back to IDispatch.
  IDispatch* dispatch = nullptr;
  if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&dispatch))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    log("Advise(no IDispatch)");
    return CONNECT_E_CANNOTCONNECT;
  }
  // QueryInterface already added the reference kept here, so there is no further AddRef; unadvise
  // or the destructor gives it back.
  sink_ = dispatch;
  ++record().heldByDouble;
  // The counter is shared by all objects and is raised before use, so the first cookie is 0x101,
  // logged as 257. A cookie issued by one object therefore does not match another's.
  static DWORD nextCookie = 0x100;
  cookie_ = ++nextCookie;
  *cookie = cookie_;
  log("Advise -> %lu", static_cast<unsigned long>(cookie_));
  return S_OK;
}

HRESULT BrowserObject::unadvise(DWORD cookie) noexcept {
  log("Unadvise(%lu)", static_cast<unsigned long>(cookie));
  // A wrong or repeated cookie is still logged above, but changes nothing. Checking sink_ as well
  // rejects cookie 0 when nothing is connected, since cookie_ is then 0 too.
  if (!sink_ || cookie != cookie_) return CONNECT_E_NOCONNECTION;
  sink_->Release();
  sink_ = nullptr;
  --record().heldByDouble;
  cookie_ = 0;
  return S_OK;
}

STDMETHODIMP BrowserObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  void* answer = nullptr;
  if (iid == IID_IUnknown) {
    // Several bases derive from IUnknown, so one of them has to be picked. It must be the same one
    // every time, because COM compares IUnknown pointers to tell whether two interfaces belong to
    // one object.
    answer = static_cast<IOleObject*>(this);
  } else if (iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp) {
    if (!withholdBrowser2_) answer = static_cast<IWebBrowser2*>(this);
  } else if (iid == IID_IWebBrowser || iid == IID_IDispatch) {
    // IDispatch follows the "IWebBrowser" flag, not the "IWebBrowser2" one. With only
    // "IWebBrowser2" withheld, a caller can still get IWebBrowser and IDispatch.
    if (!withholdBrowser_) answer = static_cast<IWebBrowser2*>(this);
  } else if (iid == IID_IOleObject) {
    if (!withholdOleObject_) answer = static_cast<IOleObject*>(this);
  } else if (iid == IID_IPersistStreamInit) {
    if (!withholdPersist_) answer = static_cast<IPersistStreamInit*>(this);
  } else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow) {
    if (!withholdInPlace_) answer = static_cast<IOleInPlaceObject*>(this);
  } else if (iid == IID_IOleInPlaceActiveObject) {
    if (!withholdActive_) answer = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    if (!withholdPoints_) answer = static_cast<IConnectionPointContainer*>(this);
  }
  *out = answer;
  if (!answer) return E_NOINTERFACE;
  addRef();
  return S_OK;
}

// IDispatch

STDMETHODIMP BrowserObject::GetTypeInfoCount(UINT*) { return unexpected("GetTypeInfoCount"); }
STDMETHODIMP BrowserObject::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return unexpected("GetTypeInfo");
}
STDMETHODIMP BrowserObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return unexpected("GetIDsOfNames");
}
STDMETHODIMP BrowserObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) {
  return unexpected("Invoke");
}

// Navigation

HRESULT BrowserObject::command(const char* name) noexcept {
  // Logged before the answer is looked up, so a call scripted to fail is recorded too: with E_FAIL
  // scripted for "GoBack", the log shows "GoBack" and the caller gets E_FAIL.
  log("%s", name);
  return answerFor(name, S_OK);
}

STDMETHODIMP BrowserObject::GoBack() { return command("GoBack"); }
STDMETHODIMP BrowserObject::GoForward() { return command("GoForward"); }
STDMETHODIMP BrowserObject::GoHome() { return command("GoHome"); }
STDMETHODIMP BrowserObject::GoSearch() { return command("GoSearch"); }
STDMETHODIMP BrowserObject::Refresh() { return command("Refresh"); }
STDMETHODIMP BrowserObject::Stop() { return command("Stop"); }

STDMETHODIMP BrowserObject::Navigate(BSTR url, VARIANT* flags, VARIANT* target, VARIANT* postData,
                                     VARIANT* headers) {
  // Building the strings can throw, and an exception must not cross a COM method. If it happens,
  // the log entry is lost but the caller still gets the scripted answer.
  try {
    log("Navigate(%s|%s,%s,%s,%s)", ansi(url).c_str(), optional(flags), optional(target),
        optional(postData), optional(headers));
  } catch (...) {
  }
  return answerFor("Navigate", S_OK);
}

// The address is shown as its type and, for a byte array, its bytes in hex.
STDMETHODIMP BrowserObject::Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target,
                                      VARIANT* postData, VARIANT* headers) {
  try {
    std::string address = "null";
    if (url) {
      char type[32];
      std::snprintf(type, sizeof type, "vt=0x%04X", V_VT(url));
      address = type;
      if (V_VT(url) == (VT_ARRAY | VT_UI1) && V_ARRAY(url)) {
        SAFEARRAY* array = V_ARRAY(url);
        // These starting bounds describe an empty array, so the loop below runs zero times if the
        // bounds cannot be read.
        LONG low = 0, high = -1;
        ::SafeArrayGetLBound(array, 1, &low);
        ::SafeArrayGetUBound(array, 1, &high);
        void* data = nullptr;
        char bounds[48];
        std::snprintf(bounds, sizeof bounds, " dims=%u lbound=%ld bytes=", array->cDims, low);
        address += bounds;
        if (SUCCEEDED(::SafeArrayAccessData(array, &data))) {
          // The data pointer addresses the first element whatever the lower bound is, so i counts
          // from 0. Bounds 0 to 2 holding 61 62 00 give "vt=0x2011 dims=1 lbound=0 bytes=616200",
          // which makes a terminator visible.
          for (LONG i = 0; i <= high - low; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<const BYTE*>(data)[i]);
            address += hex;
          }
          ::SafeArrayUnaccessData(array);
        }
      } else if (V_VT(url) == VT_BSTR) {
        address += " " + ansi(V_BSTR(url));
      }
    }
    log("Navigate2(%s|%s,%s,%s,%s)", address.c_str(), optional(flags), optional(target),
        optional(postData), optional(headers));
  } catch (...) {
  }
  return answerFor("Navigate2", S_OK);
}

STDMETHODIMP BrowserObject::get_Offline(VARIANT_BOOL* offline) {
  log("get_Offline");
  const HRESULT hr = answerFor("get_Offline", S_OK);
  // Any scripted answer other than S_OK, even another success code, leaves the caller's variable
  // untouched.
  if (hr == S_OK) *offline = offline_;
  return hr;
}

STDMETHODIMP BrowserObject::put_Offline(VARIANT_BOOL offline) {
  // VARIANT_TRUE is logged as -1. The value is stored only when the answer is S_OK, so a scripted
  // failure keeps the earlier state for get_Offline.
  log("put_Offline(%d)", offline);
  const HRESULT hr = answerFor("put_Offline", S_OK);
  if (hr == S_OK) offline_ = offline;
  return hr;
}

// Embedding

STDMETHODIMP BrowserObject::SetClientSite(IOleClientSite* site) {
  log("SetClientSite(%s)", site ? "site" : "null");
  // The new site is referenced before the old one is released, so that passing the same site again
  // cannot drop its last reference in between. Replacing one site by another leaves heldByDouble
  // unchanged.
  if (site) site->AddRef();
  if (site_) {
    site_->Release();
    --record().heldByDouble;
  }
  site_ = site;
  if (site_) ++record().heldByDouble;
  return S_OK;
}

STDMETHODIMP BrowserObject::Close(DWORD saveOption) {
  // Closing is only recorded. The client site and the event sink stay held until SetClientSite,
  // Unadvise or the destructor lets them go.
  log("Close(%lu)", static_cast<unsigned long>(saveOption));
  return S_OK;
}

STDMETHODIMP BrowserObject::DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index,
                                   HWND parent, LPCRECT position) {
  // Compares the given site with the one from SetClientSite, so the log shows whether the
  // container passed the same pointer. A null site is tested first, so it reads "null" even when
  // no client site is set.
  const char* active = !activeSite ? "null" : activeSite == site_ ? "client" : "other";
  try {
    log("DoVerb(%ld,msg=%s,site=%s,lindex=%ld,parent=%lu,rect=%s)", verb, message ? "set" : "null",
        active, index, static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(parent)),
        rect(position).c_str());
  } catch (...) {
  }
  return answerFor("DoVerb", S_OK);
}

STDMETHODIMP BrowserObject::InitNew() {
  log("InitNew");
  return S_OK;
}

STDMETHODIMP BrowserObject::InPlaceDeactivate() {
  log("InPlaceDeactivate");
  return S_OK;
}

STDMETHODIMP BrowserObject::UIDeactivate() {
  log("UIDeactivate");
  return S_OK;
}

STDMETHODIMP BrowserObject::SetObjectRects(LPCRECT position, LPCRECT clip) {
  try {
    log("SetObjectRects(%s;%s)", rect(position).c_str(), rect(clip).c_str());
  } catch (...) {
  }
  return S_OK;
}

STDMETHODIMP BrowserObject::TranslateAccelerator(LPMSG message) {
  if (!message) {
    log("TranslateAccelerator(null)");
  } else {
    log("TranslateAccelerator(hwnd=%lu,message=0x%04X,wParam=%u,lParam=%ld,time=%lu,pt=%ld,%ld)",
        static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(message->hwnd)), message->message,
        message->wParam, message->lParam, message->time, message->pt.x, message->pt.y);
  }
  // S_FALSE means the message was not translated, so the container should go on handling the key
  // itself.
  return S_FALSE;
}

STDMETHODIMP BrowserObject::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  const bool events = iid == DIID_DWebBrowserEvents2;
  log("FindConnectionPoint(%s)", events ? "DWebBrowserEvents2" : "other");
  // Without a script only the browser events interface is found. A scripted answer replaces this
  // choice for whatever interface is asked for.
  const HRESULT hr = answerFor("FindConnectionPoint", events ? S_OK : CONNECT_E_NOCONNECTION);
  if (FAILED(hr)) {
    *point = nullptr;
    return hr;
  }
  *point = &point_;
  // The caller receives a reference to the point, which is counted on this object.
  addRef();
  return S_OK;
}

// The same list declares these methods in the class, with another meaning for the macro, so
// declarations and definitions stay in step. Each body logs its own name through #name.
#define RECORDING_UNUSED(name, params) \
  STDMETHODIMP BrowserObject::name params { return unexpected(#name); }
#include "unused_methods.inc"
#undef RECORDING_UNUSED

}  // namespace recording_browser

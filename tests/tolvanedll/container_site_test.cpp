// The container site on its own and with the recording double as its
// control: interface identities, fixed answers, window context, status
// texts, and the order of the container's calls.
#include "container_site.h"

#include <docobj.h>
#include <gtest/gtest.h>
#include <olectl.h>
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "owners/com.h"
#include "recording_double.h"

using Microsoft::WRL::ComPtr;
using tolvane::ContainerSite;
using tolvane_testing::RecordingDouble;

namespace {

// A window that keeps the texts it receives as SB_SETTEXTA (0x0401).
std::vector<std::string> statusTexts;

// The text is copied at once, because the sender's buffer need not outlive the message.
LRESULT CALLBACK statusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) {
    statusTexts.emplace_back(reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

// Registering the same class name again fails, and that is ignored: the window is then made from
// the class already there. A name must therefore come with the same procedure each time.
HWND makeWindow(const char* className, WNDPROC proc, int width, int height) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = className;
  ::RegisterClassA(&wc);
  // A plain popup has no border or caption, so its client area is as large as the size asked for.
  return ::CreateWindowExA(0, className, "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           ::GetModuleHandleA(nullptr), nullptr);
}

class ContainerSiteTest : public ::testing::Test {
 protected:
  // The site gets both windows before a test runs. The text list is global and has to be emptied
  // for each test, or texts of the test before would be counted.
  void SetUp() override {
    tolvane_testing::ensureOle();
    RecordingDouble::reset();
    // The smart pointer takes over the reference the new object starts with, so the count is 1
    // when a test begins.
    owners::adoptNew(site, new ContainerSite);
    host = makeWindow("TolvaneTestHost", ::DefWindowProcA, 300, 200);
    status = makeWindow("TolvaneTestStatus", statusProc, 10, 10);
    site->setWindows(host, status);
    statusTexts.clear();
    heldBefore = RecordingDouble::heldReferences();
  }
  void TearDown() override {
    site.Reset();
    // Some tests destroy these windows themselves, so each one is checked before it is destroyed
    // here.
    if (::IsWindow(host)) ::DestroyWindow(host);
    if (::IsWindow(status)) ::DestroyWindow(status);
  }

  // The object's pointer for the interface; nullptr when refused.
  void* query(REFIID iid) {
    void* out = reinterpret_cast<void*>(0x1);  // proves the output is written
    const HRESULT hr = site->QueryInterface(iid, &out);
    if (FAILED(hr)) {
      EXPECT_EQ(E_NOINTERFACE, hr);
      EXPECT_EQ(nullptr, out);
      return nullptr;
    }
    // Only the address matters to the callers, so the reference is given back at once. The pointer
    // stays valid because the fixture still holds the site.
    static_cast<IUnknown*>(out)->Release();
    return out;
  }

  ComPtr<ContainerSite> site;
  HWND host = nullptr;
  HWND status = nullptr;
  LONG heldBefore = 0;
};

TEST_F(ContainerSiteTest, QueryInterfaceAnswersTheFixedIdentities) {
  // Each cast moves the pointer to another base inside the same object, which gives five addresses
  // to compare with.
  void* clientSite = static_cast<IOleClientSite*>(site.Get());
  void* inPlaceSite = static_cast<IOleInPlaceSite*>(site.Get());
  void* frame = static_cast<IOleInPlaceFrame*>(site.Get());
  void* controlSite = static_cast<IOleControlSite*>(site.Get());
  void* ambient = static_cast<IDispatch*>(site.Get());
  struct Case {
    const char* what;
    const IID& iid;
    void* want;
  };
  // IUnknown can be reached through all five bases and IOleWindow through two, so the site has to
  // settle on one for each. COM tells objects apart by their IUnknown pointer, so that answer must
  // not vary.
  const Case cases[] = {
      {"IUnknown is the client site", IID_IUnknown, clientSite},
      {"IOleClientSite", IID_IOleClientSite, clientSite},
      {"IOleInPlaceSite", IID_IOleInPlaceSite, inPlaceSite},
      {"IOleWindow is the in-place site", IID_IOleWindow, inPlaceSite},
      {"IOleInPlaceFrame", IID_IOleInPlaceFrame, frame},
      {"IOleInPlaceUIWindow is the frame", IID_IOleInPlaceUIWindow, frame},
      {"IOleControlSite", IID_IOleControlSite, controlSite},
      {"IDispatch is the ambient dispatch", IID_IDispatch, ambient},
      {"IOleDocumentSite is refused", IID_IOleDocumentSite, nullptr},
      {"IOleContainer is refused", IID_IOleContainer, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, query(c.iid));
  }
  // The five interfaces are laid out in this order and are all distinct.
  EXPECT_LT(clientSite, inPlaceSite);
  EXPECT_LT(inPlaceSite, frame);
  EXPECT_LT(frame, controlSite);
  EXPECT_LT(controlSite, ambient);
  EXPECT_EQ(E_POINTER, site->QueryInterface(IID_IUnknown, nullptr));
}

// The count goes from 1 to 2 and back with the frame, to 2 with the ambient dispatch, to 3 with
// the client site, then down to 2 and 1. Separate counts per interface would give other numbers.
TEST_F(ContainerSiteTest, EveryInterfaceCountsOnOneReferenceCount) {
  IOleInPlaceFrame* frame = nullptr;
  ASSERT_EQ(S_OK, site->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&frame)));
  EXPECT_EQ(1u, frame->Release());
  IDispatch* ambient = nullptr;
  ASSERT_EQ(S_OK, site->GetExtendedControl(&ambient));
  EXPECT_EQ(static_cast<IDispatch*>(site.Get()), ambient);
  EXPECT_EQ(3u, static_cast<IOleClientSite*>(site.Get())->AddRef());
  EXPECT_EQ(2u, ambient->Release());
  EXPECT_EQ(1u, static_cast<IOleControlSite*>(site.Get())->Release());
}

TEST_F(ContainerSiteTest, GetWindowAnswersTheHostWindowWhileItLives) {
  HWND out = nullptr;
  // IOleWindow is a base of both the in-place site and the frame, so the cast has to name one of
  // them.
  IOleWindow* window = static_cast<IOleInPlaceSite*>(site.Get());
  ASSERT_EQ(S_OK, window->GetWindow(&out));
  EXPECT_EQ(host, out);
  // The frame shares the implementation.
  out = nullptr;
  ASSERT_EQ(S_OK, static_cast<IOleInPlaceFrame*>(site.Get())->GetWindow(&out));
  EXPECT_EQ(host, out);

  ::DestroyWindow(host);
  HWND sentinel = reinterpret_cast<HWND>(0x5a5a);
  // The window is checked at the time of the call, not just remembered. S_FALSE passes the
  // SUCCEEDED test, so a caller has to compare with S_OK before it uses the output.
  EXPECT_EQ(S_FALSE, window->GetWindow(&sentinel));
  EXPECT_EQ(reinterpret_cast<HWND>(0x5a5a), sentinel) << "the output must be left as it was";
}

TEST_F(ContainerSiteTest, GetWindowContextCoversTheClientArea) {
  struct Case {
    const char* what;
    int width, height;
  };
  for (const Case& c : {Case{"a 300 x 200 window", 300, 200}, Case{"an empty client area", 0, 0}}) {
    SCOPED_TRACE(c.what);
    ::SetWindowPos(host, nullptr, 0, 0, c.width, c.height, SWP_NOZORDER | SWP_NOMOVE);
    RECT client{};
    ::GetClientRect(host, &client);
    IOleInPlaceFrame* frame = nullptr;
    // Starts non-null to prove that the call writes the null: no separate document window is
    // offered.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(0x1);
    // The nines prove that all four edges of both rectangles are written, also in the empty case,
    // where the result is 0,0,0,0.
    RECT position{9, 9, 9, 9}, clip{9, 9, 9, 9};
    OLEINPLACEFRAMEINFO info;
    ::FillMemory(&info, sizeof info, 0xcc);
    // The structure holds only filler at this point, so the call must set its members itself and
    // cannot rely on a size from the caller.
    ASSERT_EQ(S_OK, site->GetWindowContext(&frame, &document, &position, &clip, &info));
    EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site.Get()), frame);
    EXPECT_EQ(nullptr, document);
    EXPECT_EQ(0, position.left);
    EXPECT_EQ(0, position.top);
    EXPECT_EQ(client.right, position.right);
    EXPECT_EQ(client.bottom, position.bottom);
    EXPECT_TRUE(::EqualRect(&position, &clip));
    if (c.width == 0) {
      EXPECT_TRUE(::IsRectEmpty(&position));
    }
    // Five members of 4 bytes each make 20, which holds for a 32-bit build; with 64-bit handles
    // the structure is larger.
    EXPECT_EQ(20u, info.cb);
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(host, info.hwndFrame);
    EXPECT_EQ(nullptr, info.haccel);
    EXPECT_EQ(0u, info.cAccelEntries);
    // The frame came with its own reference. Once it is given back only the fixture's is left, so
    // a result of 2 would mean one too many was added.
    EXPECT_EQ(1u, frame->Release()) << "one reference for the frame handed out";
  }
}

TEST_F(ContainerSiteTest, StatusTextIsSentInTheAnsiCodePageAndCutAt259Bytes) {
  IOleInPlaceFrame* frame = site.Get();
  // The lengths 300, 259 and 260 surround the limit: 259 passes whole, 260 loses one character and
  // 300 loses 41.
  const std::wstring long300(300, L'x');
  std::wstring accented = L"caf\u00e9 \u00fcber";
  ASSERT_EQ(S_OK, frame->SetStatusText(long300.c_str()));
  ASSERT_EQ(S_OK, frame->SetStatusText(accented.c_str()));
  ASSERT_EQ(S_OK, frame->SetStatusText(L""));
  ASSERT_EQ(S_OK, frame->SetStatusText(std::wstring(259, L'y').c_str()));
  ASSERT_EQ(S_OK, frame->SetStatusText(std::wstring(260, L'z').c_str()));
  // Five calls give five messages: the empty text is sent as well, which is how a status line gets
  // cleared.
  ASSERT_EQ(5u, statusTexts.size());
  EXPECT_EQ(std::string(259, 'x'), statusTexts[0]);
  // The literal is split because a hex escape takes in every hex digit that follows, and the b and
  // e of "ber" would become part of it.
  EXPECT_EQ(
      "caf\xe9 \xfc"
      "ber",
      statusTexts[1]);
  EXPECT_EQ("", statusTexts[2]);
  EXPECT_EQ(std::string(259, 'y'), statusTexts[3]) << "259 bytes fit whole";
  EXPECT_EQ(std::string(259, 'z'), statusTexts[4]);

  EXPECT_EQ(E_POINTER, frame->SetStatusText(nullptr));
  EXPECT_EQ(5u, statusTexts.size()) << "a null text sends nothing";

  ::DestroyWindow(status);
  EXPECT_EQ(S_OK, frame->SetStatusText(L"gone")) << "no status window is no failure";
}

TEST_F(ContainerSiteTest, DeclinesTheContainerServices) {
  // Each call goes through a pointer to its own interface. The frame and the control site both
  // have a TranslateAccelerator, and the pointer decides which one runs.
  IOleClientSite* client = site.Get();
  IOleInPlaceSite* inPlace = site.Get();
  IOleInPlaceFrame* frame = site.Get();
  IOleControlSite* control = site.Get();
  IDispatch* ambient = site.Get();
  IOleContainer* container = nullptr;
  RECT rect{};
  MSG msg{};
  struct Case {
    const char* what;
    HRESULT got, want;
  };
  // The calls are made while this table is built, in the order of its rows; the loop below only
  // compares the results. The two TranslateAccelerator rows differ on purpose: the frame answers
  // S_OK, the control site S_FALSE.
  const Case cases[] = {
      {"SaveObject", client->SaveObject(), E_NOTIMPL},
      {"GetContainer", client->GetContainer(&container), E_NOINTERFACE},
      {"ShowObject", client->ShowObject(), S_OK},
      {"CanInPlaceActivate", inPlace->CanInPlaceActivate(), S_OK},
      {"OnUIDeactivate", inPlace->OnUIDeactivate(FALSE), E_NOTIMPL},
      {"OnPosRectChange", inPlace->OnPosRectChange(&rect), S_OK},
      {"GetBorder", frame->GetBorder(&rect), E_NOTIMPL},
      {"SetActiveObject", frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL},
      {"EnableModeless", frame->EnableModeless(TRUE), E_NOTIMPL},
      {"frame TranslateAccelerator", frame->TranslateAccelerator(&msg, 0), S_OK},
      {"control site TranslateAccelerator", control->TranslateAccelerator(&msg, 0), S_FALSE},
      {"GetExtendedControl(null)", control->GetExtendedControl(nullptr), E_INVALIDARG},
      {"ambient Invoke",
       ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr,
                       nullptr, nullptr),
       DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, c.got);
  }
  // 7 is a value the refusal has to replace with DISPID_UNKNOWN.
  DISPID id = 7;
  LPOLESTR name = const_cast<LPOLESTR>(L"UserMode");
  EXPECT_EQ(DISP_E_UNKNOWNNAME, ambient->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
}

// The control's side of the container's calls, as the double records them.
TEST_F(ContainerSiteTest, DrivesTheControlInTheFixedOrder) {
  const LONG references = RecordingDouble::references();
  site->setControlRect(0, 0, 640, 480);  // before the control: stored only
  site->createControl(L"Shell.Explorer");
  // Everything below needs the double as the control, so the test stops here if another class or
  // none was created.
  ASSERT_EQ(1, RecordingDouble::objectsMade()) << "the double is not registered in this prefix";
  site->activateControl();
  // With an active control the new size is passed on at once, and the same rectangle serves as
  // position and as clip.
  site->setControlRect(0, 0, 800, 600);
  // The message has to arrive unchanged. The double prints lParam in decimal, so 0x000F0001
  // appears below as 983041.
  MSG key{host, WM_KEYDOWN, VK_TAB, 0x000F0001, 0, {0, 0}};
  site->translateKey(&key);
  ComPtr<IUnknown> control = site->getControl();
  EXPECT_NE(nullptr, control.Get());
  // The test's own reference has to go before the counts are compared at the end, or it would look
  // like a leak of the site.
  control.Reset();
  site->closeControl();
  EXPECT_EQ(nullptr, site->getControl().Get());

  const std::string parent = std::to_string(reinterpret_cast<ULONG_PTR>(host));
  // The rectangle in the verbs is the one stored before the control existed, not the 800 x 600
  // that came after the activation.
  const std::string verb = ",msg=null,site=client,lindex=0,parent=" + parent + ",rect=0,0,640,480)";
  const std::vector<std::string> want = {
      "SetClientSite(site)",
      "InitNew",
      "DoVerb(-5" + verb,
      "DoVerb(-1" + verb,
      "DoVerb(-4" + verb,
      "SetObjectRects(0,0,800,600;0,0,800,600)",
      "TranslateAccelerator(hwnd=" + parent +
          ",message=0x0100,wParam=9,lParam=983041,time=0,pt=0,0)",
      "Close(1)",
      "SetClientSite(null)",
      "UIDeactivate",
      "InPlaceDeactivate",
  };
  EXPECT_EQ(want, RecordingDouble::calls());
  EXPECT_EQ(references, RecordingDouble::references()) << "a reference to the control was kept";
  EXPECT_EQ(heldBefore, RecordingDouble::heldReferences());
}

TEST_F(ContainerSiteTest, AMissingInterfaceSkipsOnlyTheStepThatNeedsIt) {
  struct Case {
    const char* withheld;
    std::vector<std::string> want;
  };
  const std::string verb = "DoVerb(";
  // Each row lists what is left when one interface is refused. Without IPersistStreamInit just
  // InitNew is gone; without IOleInPlaceObject the resize and both deactivations are gone. Without
  // IOleObject even InitNew is missing, because creation ends before it.
  const Case cases[] = {
      // createControl stops; the later operations go on without it.
      {"IOleObject", {"SetObjectRects(0,0,10,10;0,0,10,10)", "UIDeactivate", "InPlaceDeactivate"}},
      {"IPersistStreamInit",
       {"SetClientSite(site)", "DoVerb(-5", "DoVerb(-1", "DoVerb(-4",
        "SetObjectRects(0,0,10,10;0,0,10,10)", "Close(1)", "SetClientSite(null)", "UIDeactivate",
        "InPlaceDeactivate"}},
      {"IOleInPlaceObject",
       {"SetClientSite(site)", "InitNew", "DoVerb(-5", "DoVerb(-1", "DoVerb(-4", "Close(1)",
        "SetClientSite(null)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withheld);
    // The reset also lifts what the case before withheld, so it has to come before the new
    // withhold.
    RecordingDouble::reset();
    RecordingDouble::withhold(c.withheld);
    // Each case gets a site of its own, so no interface pointer from an earlier case can hide the
    // refusal.
    ComPtr<ContainerSite> other;
    owners::adoptNew(other, new ContainerSite);
    other->setWindows(host, status);
    other->createControl(L"Shell.Explorer");
    other->activateControl();
    other->setControlRect(0, 0, 10, 10);
    other->closeControl();
    std::vector<std::string> got;
    // A recorded "DoVerb(-5,msg=..." is cut at its first comma to "DoVerb(-5"; other calls are
    // kept whole.
    for (const std::string& call : RecordingDouble::calls()) {
      // DoVerb's arguments are checked above; only the verb matters here.
      got.push_back(call.rfind(verb, 0) == 0 ? call.substr(0, call.find(',')) : call);
    }
    EXPECT_EQ(c.want, got);
    // The site is still alive here, so the control has to let go of it during closeControl and not
    // only when the site is destroyed.
    EXPECT_EQ(heldBefore, RecordingDouble::heldReferences());
  }
}

TEST_F(ContainerSiteTest, AnUnknownClassCreatesNothingAndEveryOperationIsANoOp) {
  site->createControl(L"Vessory.NoSuchControl");
  // After the failed creation there is no control, so each of these has to find its pointer null
  // and return without a call.
  site->activateControl();
  site->setControlRect(1, 2, 3, 4);
  site->closeControl();
  EXPECT_EQ(nullptr, site->getControl().Get());
  EXPECT_EQ(0, RecordingDouble::objectsMade());
}

}  // namespace

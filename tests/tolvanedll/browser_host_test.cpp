// The browser object in a host window on the recording double: setup,
// navigation, the desktop rule, the offline flag, events and teardown.
#include "browser_host.h"

#include <commctrl.h>
#include <exdispid.h>
#include <gtest/gtest.h>
#include <olectl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "container_site.h"
#include "event_sink.h"

using tolvane::BrowserHost;
using tolvane_testing::RecordingDouble;
using tolvane_testing::variantBool;
using tolvane_testing::variantBstr;
using tolvane_testing::variantI4;

namespace {

// Tail of a recorded Navigate call: its four optional arguments went out as null pointers.
// Navigate2 sends four empty variants instead, so the two tails also tell which of the methods was
// used.
constexpr const char* noOptions = "|null,null,null,null)";
constexpr const char* emptyOptions = "|empty,empty,empty,empty)";

// Tests call openBrowser first and use host() only after it succeeded, since the browser object
// belongs to the opened window.
class BrowserHostTest : public tolvane_testing::BrowserWindowTest {
 protected:
  // The cast from the untyped pointer is unchecked, so this must not be called before a browser
  // object exists.
  BrowserHost& host() { return *static_cast<BrowserHost*>(browser.browserObject()); }
  // The double writes window handles as decimal numbers, so the handle is brought into the same
  // form for the parent= field.
  std::string parent() const {
    return std::to_string(reinterpret_cast<ULONG_PTR>(browser.window()));
  }
  // Calls after the setup, which the tests here are not about.
  std::vector<std::string> callsSince(size_t first) {
    // One copy is taken so that both iterators below belong to the same vector.
    const std::vector<std::string> all = RecordingDouble::calls();
    // The clamp keeps the start within the vector: with first = 8 and only 5 recorded calls the
    // result is empty instead of a range that runs past the end.
    return {all.begin() + static_cast<long>(std::min(first, all.size())), all.end()};
  }
};

// The whole call list is compared, so an extra, missing or reordered call fails the test.
TEST_F(BrowserHostTest, SetupBuildsTheControlConnectsEventsAndNavigatesToTheStartAddress) {
  ASSERT_TRUE(openBrowser("http://start.example/"));
  // The three DoVerb calls differ in the verb alone. The rectangle is still all zero because the
  // control is activated before it has been given a size.
  const std::string verb = ",msg=null,site=client,lindex=0,parent=" + parent() + ",rect=0,0,0,0)";
  BrowserHost& h = host();
  // Advise comes before Navigate, so the sink is already connected when the first page starts to
  // load. The cookie in the list is the one the host stored, which ties the stored value to the
  // one the control handed out.
  const std::vector<std::string> want = {
      "SetClientSite(site)",
      "InitNew",
      "DoVerb(-5" + verb,
      "DoVerb(-1" + verb,
      "DoVerb(-4" + verb,
      "FindConnectionPoint(DWebBrowserEvents2)",
      "Advise -> " + std::to_string(h.eventCookie),
      std::string("Navigate(http://start.example/") + noOptions,
  };
  EXPECT_EQ(want, RecordingDouble::calls());
  EXPECT_EQ(browser.window(), h.window);
  // The window carries a pointer to its host in its user data slot, so whatever replaces that
  // value replaces the host the window finds there.
  EXPECT_EQ(&h,
            reinterpret_cast<BrowserHost*>(::GetWindowLongPtrA(browser.window(), GWLP_USERDATA)));
  EXPECT_NE(nullptr, h.site.Get());
  EXPECT_NE(nullptr, h.browser.Get());
  EXPECT_NE(nullptr, h.sink.Get());
  EXPECT_NE(0u, h.eventCookie);
  EXPECT_EQ(0, h.legacy);
  EXPECT_EQ(0, h.busy);
  EXPECT_EQ(0, h.backEnabled);
  EXPECT_EQ(0, h.forwardEnabled);
}

TEST_F(BrowserHostTest, TearDownReleasesEveryReferenceAndEndsTheMessageLoop) {
  ASSERT_TRUE(openBrowser());
  BrowserHost& h = host();
  // The cookie is copied while the connection is up, because the Unadvise expected below must
  // carry the value used before the teardown.
  const DWORD cookie = h.eventCookie;
  const size_t setupCalls = RecordingDouble::calls().size();
  // The test's own references: after teardown they must be the last ones.
  IOleClientSite* site = static_cast<IOleClientSite*>(h.site.Get());
  IDispatch* sink = static_cast<IDispatch*>(h.sink.Get());
  // With these extra references both objects survive the close, and the Release calls below can
  // read the count. A result of 0 means the test held the last reference; a result of 1 would mean
  // somebody still holds one.
  site->AddRef();
  sink->AddRef();
  EXPECT_TRUE(browser.close()) << "WM_DESTROY must post the quit message";
  EXPECT_EQ(0u, site->Release()) << "the container site outlived the teardown";
  EXPECT_EQ(0u, sink->Release()) << "the event sink outlived the teardown";
  // Events are disconnected before the control is closed, and the site is taken away before the
  // two deactivations.
  const std::vector<std::string> want = {
      "FindConnectionPoint(DWebBrowserEvents2)",
      "Unadvise(" + std::to_string(cookie) + ")",
      "Close(1)",
      "SetClientSite(null)",
      "UIDeactivate",
      "InPlaceDeactivate",
  };
  EXPECT_EQ(want, callsSince(setupCalls));
  EXPECT_EQ(referencesBefore, RecordingDouble::references()) << "a reference to the control leaked";
  EXPECT_EQ(heldBefore, RecordingDouble::heldReferences())
      << "the control still holds the site or sink";
  // The host object is read after its window is gone: teardown empties its pointers but does not
  // free the object itself.
  EXPECT_EQ(nullptr, h.site.Get());
  EXPECT_EQ(nullptr, h.browser.Get());
  EXPECT_EQ(nullptr, h.sink.Get());
}

// The word desktop is compared as a whole and without regard to case: "DeskTop" becomes an item ID
// list, while "desktops" stays plain text. An empty address is still sent.
TEST_F(BrowserHostTest, NavigateSendsTextAsAnAddressAndDesktopAsItsItemIdList) {
  ASSERT_TRUE(openBrowser());
  struct Case {
    const char* address;
    std::string want;
  };
  const Case cases[] = {
      {"http://example.com/a?b=c", std::string("Navigate(http://example.com/a?b=c") + noOptions},
      {"", std::string("Navigate(") + noOptions},
      {"c:\\windows", std::string("Navigate(c:\\windows") + noOptions},
      {"caf\xe9", std::string("Navigate(caf\xe9") + noOptions},
      {"desktops", std::string("Navigate(desktops") + noOptions},
      // The desktop's item ID list is the 2-byte terminator alone.
      {"desktop", std::string("Navigate2(vt=0x2011 dims=1 lbound=0 bytes=0000") + emptyOptions},
      {"DeskTop", std::string("Navigate2(vt=0x2011 dims=1 lbound=0 bytes=0000") + emptyOptions},
      {"DESKTOP", std::string("Navigate2(vt=0x2011 dims=1 lbound=0 bytes=0000") + emptyOptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Clearing in each round drops the calls of the setup and of the case before, so a list of
    // exactly one call can be expected.
    RecordingDouble::clearCalls();
    lib->navigate(c.address);
    EXPECT_EQ(std::vector<std::string>{c.want}, RecordingDouble::calls());
  }
}

// The desktop rule belongs to navigate(), not to the setup, so the same word given as start
// address reaches the control unchanged.
TEST_F(BrowserHostTest, StartAddressDesktopIsSentAsText) {
  ASSERT_TRUE(openBrowser("desktop"));
  const std::vector<std::string> calls = RecordingDouble::calls();
  // Stops here on an empty list, since back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::string("Navigate(desktop") + noOptions, calls.back());
}

TEST_F(BrowserHostTest, NavigateToIdListSendsTheListBytes) {
  ASSERT_TRUE(openBrowser());
  // Two items of 6 and 4 bytes, then the terminator: 12 bytes.
  const BYTE list[] = {6, 0, 0xAA, 0xBB, 0xCC, 0xDD, 4, 0, 0x11, 0x22, 0, 0};
  RecordingDouble::clearCalls();
  // No length is passed, so it has to come from the size at the head of each item: 6 leads to
  // offset 6, 4 leads to offset 10, and the 0 found there ends the list. With the 2 bytes of the
  // terminator that makes 12.
  host().navigateToIdList(reinterpret_cast<LPCITEMIDLIST>(list));
  EXPECT_EQ(std::vector<std::string>{std::string("Navigate2(vt=0x2011 dims=1 lbound=0 "
                                                 "bytes=0600AABBCCDD0400112200") +
                                     "00" + emptyOptions},
            RecordingDouble::calls());
}

TEST_F(BrowserHostTest, CommandsCallTheBrowserWithoutArguments) {
  ASSERT_TRUE(openBrowser());
  RecordingDouble::clearCalls();
  lib->back();
  lib->forward();
  lib->home();
  lib->stop();
  lib->refresh();
  const std::vector<std::string> want = {"GoBack", "GoForward", "GoHome", "Stop", "Refresh"};
  EXPECT_EQ(want, RecordingDouble::calls());
}

TEST_F(BrowserHostTest, OfflineFlagRoundTripsAndFailuresLeaveTheOutputAlone) {
  ASSERT_TRUE(openBrowser());
  // Drops the setup's calls, so that the list below holds the round trip alone.
  RecordingDouble::clearCalls();
  tolvane_testing::expectOfflineRoundTrip(*lib);
  // The flag is read before, between and after the two writes. On is written as -1, the COM form
  // of true, and the last write leaves the flag off.
  const std::vector<std::string> want = {"get_Offline", "put_Offline(-1)", "get_Offline",
                                         "put_Offline(0)", "get_Offline"};
  EXPECT_EQ(want, RecordingDouble::calls());

  // S_FALSE is no success either: only S_OK counts.
  for (HRESULT hr : {E_FAIL, S_FALSE}) {
    SCOPED_TRACE(hr);
    RecordingDouble::reset();
    // Both directions are made to fail with the same code, so reading and writing are held to the
    // same rule in one round.
    RecordingDouble::answer("get_Offline", hr);
    RecordingDouble::answer("put_Offline", hr);
    // 7 is neither of the COM truth values -1 and 0, so any write to the output would show.
    short flag = 7;
    EXPECT_EQ(0, lib->isOffline(&flag));
    EXPECT_EQ(7, flag);
    EXPECT_EQ(0, lib->setOffline(-1));
  }
}

TEST_F(BrowserHostTest, LegacyControlNavigatesByTextOnlyAndHasNoOfflineFlag) {
  // Must come before openBrowser, because the host asks the control for its interfaces during the
  // setup.
  RecordingDouble::withhold("IWebBrowser2");
  ASSERT_TRUE(openBrowser());
  EXPECT_EQ(1, host().legacy);
  ASSERT_NE(nullptr, host().browser.Get());
  RecordingDouble::clearCalls();
  lib->navigate("Desktop");
  lib->back();
  host().navigateToIdList(reinterpret_cast<LPCITEMIDLIST>("\0\0"));
  short flag = 7;
  EXPECT_EQ(0, lib->isOffline(&flag));
  EXPECT_EQ(7, flag);
  EXPECT_EQ(0, lib->setOffline(0));
  // Only two of the five requests reach the control: the item ID list and both offline calls end
  // in the host without a recorded call.
  const std::vector<std::string> want = {std::string("Navigate(c:\\") + noOptions, "GoBack"};
  EXPECT_EQ(want, RecordingDouble::calls());
}

TEST_F(BrowserHostTest, AControlWithNeitherBrowserInterfaceIsInert) {
  RecordingDouble::withhold("IWebBrowser2");
  RecordingDouble::withhold("IWebBrowser");
  ASSERT_TRUE(openBrowser("http://start.example/"));
  // The legacy flag says only that the newer interface was refused. It is 1 here although there is
  // no older one either, so the browser pointer has to be tested separately.
  EXPECT_EQ(1, host().legacy);
  EXPECT_EQ(nullptr, host().browser.Get());
  RecordingDouble::clearCalls();
  lib->navigate("desktop");
  lib->home();
  short flag = 7;
  EXPECT_EQ(0, lib->isOffline(&flag));
  EXPECT_EQ(7, flag);
  EXPECT_TRUE(RecordingDouble::calls().empty());
  // Teardown has to cope with the null browser pointer and still give back the references taken on
  // the control.
  EXPECT_TRUE(browser.close());
  EXPECT_EQ(referencesBefore, RecordingDouble::references());
}

TEST_F(BrowserHostTest, WithoutAConnectionPointTheControlStillRuns) {
  // Set before the window opens, since the setup looks for the connection point only while it
  // runs.
  RecordingDouble::answer("FindConnectionPoint", CONNECT_E_NOCONNECTION);
  ASSERT_TRUE(openBrowser("http://start.example/"));
  // A cookie of 0 stands for no connection, and the close below has to work without one.
  EXPECT_EQ(0u, host().eventCookie);
  EXPECT_EQ(nullptr, RecordingDouble::eventSink());
  EXPECT_TRUE(browser.close());
  EXPECT_EQ(referencesBefore, RecordingDouble::references());
  EXPECT_EQ(heldBefore, RecordingDouble::heldReferences());
}

TEST_F(BrowserHostTest, EventsUpdateTheStatesTitleAndStatusBar) {
  ASSERT_TRUE(openBrowser());
  BrowserHost& h = host();
  struct Case {
    const char* what;
    LONG command;
    bool enable;
    LONG wantForward, wantBack;
  };
  // The rows build on each other and must keep their order. "forward off" expects back to be still
  // -1 from the second row, which shows that one command's state does not disturb the other's.
  const Case cases[] = {
      {"forward on", CSC_NAVIGATEFORWARD, true, -1, 0},
      {"back on", CSC_NAVIGATEBACK, true, -1, -1},
      {"update commands changes nothing", CSC_UPDATECOMMANDS, false, -1, -1},
      {"another command changes nothing", 3, false, -1, -1},
      {"forward off", CSC_NAVIGATEFORWARD, false, 0, -1},
      {"back off", CSC_NAVIGATEBACK, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                                          {variantI4(c.command), variantBool(c.enable)}));
    EXPECT_EQ(c.wantForward, h.forwardEnabled);
    EXPECT_EQ(c.wantBack, h.backEnabled);
  }

  // The buffer is larger than the 259 characters the host lets through, so a cut seen below comes
  // from the host and not from this buffer.
  char text[300] = "";
  EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_TITLECHANGE, {variantBstr(L"Caf\u00e9 page")}));
  ::GetWindowTextA(browser.window(), text, sizeof text);
  EXPECT_STREQ("Caf\xe9 page", text);
  EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_TITLECHANGE, {variantBstr(nullptr)}));
  ::GetWindowTextA(browser.window(), text, sizeof text);
  EXPECT_STREQ("Caf\xe9 page", text) << "a null title leaves the window text";
  // Of 300 characters 259 arrive, and the rest is dropped without an error.
  const std::wstring longTitle(300, L't');
  EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_TITLECHANGE, {variantBstr(longTitle.c_str())}));
  ::GetWindowTextA(browser.window(), text, sizeof text);
  EXPECT_EQ(std::string(259, 't'), text);

  // The ellipsis U+2026 is one byte, 0x85, in the Western ANSI code page, which these expectations
  // assume.
  EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_STATUSTEXTCHANGE, {variantBstr(L"Loading\u2026")}));
  ::SendMessageA(browser.statusBar(), SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ("Loading\x85", text);
  EXPECT_EQ(S_OK, RecordingDouble::fire(DISPID_STATUSTEXTCHANGE, {variantBstr(nullptr)}));
  ::SendMessageA(browser.statusBar(), SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ("Loading\x85", text) << "a null status text is refused";
}

TEST_F(BrowserHostTest, OtherEventsAnswerSOkAndChangeNothing) {
  ASSERT_TRUE(openBrowser());
  BrowserHost& h = host();
  // Back is switched on first, so both a wrongly set and a wrongly cleared state would be noticed
  // at the end.
  RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                        {variantI4(CSC_NAVIGATEBACK), variantBool(true)});
  ::SetWindowTextA(browser.window(), "before");
  const DISPID others[] = {DISPID_DOWNLOADCOMPLETE,
                           DISPID_DOWNLOADBEGIN,
                           DISPID_PROPERTYCHANGE,
                           DISPID_BEFORENAVIGATE2,
                           DISPID_DOCUMENTCOMPLETE,
                           259,
                           271,
                           0,
                           -1};
  for (DISPID id : others) {
    SCOPED_TRACE(id);
    // The string argument would serve as a title, so an event mistaken for a title change would
    // turn the window text into "x".
    EXPECT_EQ(S_OK, RecordingDouble::fire(id, {variantBstr(L"x"), variantI4(1)}));
  }
  // Events that come without their arguments are answered and ignored.
  for (DISPID id : {DISPID_STATUSTEXTCHANGE, DISPID_COMMANDSTATECHANGE, DISPID_TITLECHANGE}) {
    SCOPED_TRACE(id);
    // Without arguments the argument array is empty, so the sink has to check the count before it
    // reads an element.
    EXPECT_EQ(S_OK, RecordingDouble::fire(id));
  }
  char text[32] = "";
  ::GetWindowTextA(browser.window(), text, sizeof text);
  EXPECT_STREQ("before", text);
  EXPECT_EQ(-1, h.backEnabled);
  EXPECT_EQ(0, h.forwardEnabled);
}

TEST_F(BrowserHostTest, EventSinkOffersIDispatchOnly) {
  ASSERT_TRUE(openBrowser());
  IDispatch* sink = RecordingDouble::eventSink();
  ASSERT_NE(nullptr, sink);
  // The control was given the very pointer the host keeps, not another object that forwards to it.
  EXPECT_EQ(static_cast<IDispatch*>(host().sink.Get()), sink);
  struct Case {
    const char* what;
    const IID& iid;
    HRESULT want;
  };
  // The sink is connected for DWebBrowserEvents2 and yet refuses that interface ID, so a control
  // has to reach it through IDispatch.
  const Case cases[] = {{"IUnknown", IID_IUnknown, S_OK},
                        {"IDispatch", IID_IDispatch, S_OK},
                        {"DWebBrowserEvents2", DIID_DWebBrowserEvents2, E_NOINTERFACE},
                        {"IConnectionPoint", IID_IConnectionPoint, E_NOINTERFACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null value, so a refusal has to write null to pass.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.want, sink->QueryInterface(c.iid, &out));
    if (c.want == S_OK) {
      EXPECT_EQ(sink, out);
      // A successful query added a reference, which would keep the sink alive past its host if it
      // were not given back.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(nullptr, out);
    }
  }
  EXPECT_EQ(E_POINTER, sink->QueryInterface(IID_IUnknown, nullptr));
  DISPID id = 7;
  LPOLESTR name = const_cast<LPOLESTR>(L"TitleChange");
  EXPECT_EQ(DISP_E_UNKNOWNNAME, sink->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
  UINT count = 9;
  EXPECT_EQ(E_NOTIMPL, sink->GetTypeInfoCount(&count));
}

TEST_F(BrowserHostTest, ASecondSetupForTheSameWindowTakesOverItsMessages) {
  ASSERT_TRUE(openBrowser());
  auto* first = static_cast<BrowserHost*>(browser.browserObject());
  // This puts a second host with its own control on the same window without tearing the first one
  // down.
  auto* second = static_cast<BrowserHost*>(browser.setupAgain("http://second.example/"));
  ASSERT_NE(nullptr, second);
  ASSERT_NE(first, second);
  EXPECT_EQ(second, tolvane::attachedHost(browser.window()));
  RecordingDouble::clearCalls();
  // The command goes through the window and forward() through the library, so both routes are
  // checked for the new target.
  EXPECT_EQ(0, send(WM_COMMAND, 1006));
  lib->forward();
  const std::vector<std::string> none;
  // Calls are told apart by the number of the control, 1 for the first host's and 2 for the
  // second's.
  EXPECT_EQ(none, RecordingDouble::callsOf(1)) << "the first object still gets messages";
  EXPECT_EQ((std::vector<std::string>{"GoBack", "GoForward"}), RecordingDouble::callsOf(2));
  // Only the second object is torn down with the window; the first one and
  // its control stay as they are, never released.
  EXPECT_TRUE(browser.close());
  EXPECT_NE(nullptr, first->browser.Get());
  EXPECT_EQ(nullptr, second->browser.Get());
  // Let the first one go too, so later tests count from a clean state.
  first->tearDown();
  // The second teardown leaves a quit message in the thread's queue. It is removed here, since
  // otherwise it would end the message loop of a later test at once.
  MSG quit;
  EXPECT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(referencesBefore, RecordingDouble::references());
}

}  // namespace

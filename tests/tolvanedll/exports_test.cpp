// The exported functions of tolvanedll.dll by name, on a private copy of the
// library so that "before any setup" holds whatever ran before in this
// process.
#include <gtest/gtest.h>
#include <tolvane/tolvane_api.h>

#include <string>
#include <vector>

#include "browser_fixture.h"
#include "owners/kernel.h"

using tolvane_testing::RecordingDouble;

namespace {

using owners::exportOf;

// tolvanedll.dll copied to a new name and loaded: its own current object.
class FreshLibrary {
 public:
  FreshLibrary() {
    // The copy is made from the file the loaded module came from, so it holds the same code, but
    // its new path makes the loader map it as a separate module with its own globals.
    char self[MAX_PATH], temp[MAX_PATH];
    ::GetModuleFileNameA(::GetModuleHandleA("tolvanedll.dll"), self, MAX_PATH);
    ::GetTempPathA(MAX_PATH, temp);
    // The process id keeps test processes running side by side apart, and the counter keeps copies
    // within one process apart: the first ends in "-1.dll", the second in "-2.dll".
    path_ = std::string(temp) + "tolvane-fresh-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++copies_) + ".dll";
    // FALSE lets the copy overwrite a file left under the same name. If the copy or the load
    // fails, module stays null, so a test must check it before use.
    if (::CopyFileA(self, path_.c_str(), FALSE)) module = ::LoadLibraryA(path_.c_str());
  }
  ~FreshLibrary() {
    // The library is unloaded first because Windows refuses to delete the file of a loaded module.
    if (module) ::FreeLibrary(module);
    ::DeleteFileA(path_.c_str());
  }
  HMODULE module = nullptr;

 private:
  static inline int copies_ = 0;
  std::string path_;
};

class ExportsTest : public tolvane_testing::BrowserWindowTest {};

TEST_F(ExportsTest, AreExportedUnderTheirNames) {
  HMODULE module = ::GetModuleHandleA("tolvanedll.dll");
  ASSERT_NE(nullptr, module);
  const char* names[] = {"tolvaneSetup",      "tolvaneNavigate",
                         "tolvaneBack",       "tolvaneForward",
                         "tolvaneHome",       "tolvaneStop",
                         "tolvaneRefresh",    "tolvaneIsOffline",
                         "tolvaneSetOffline", "tolvaneVersion",
                         "tolvaneWndProc",    "?fnTolvanedll@@YAHXZ",
                         "?nTolvanedll@@3HA", "??4CTolvanedll@@QAEAAV0@ABV0@@Z"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, exportOf<void*>(module, name));
  }
  // Export lookup matches the exact name, so these spellings are found only if the library exports
  // the stdcall or undecorated C++ form as well.
  for (const char* decorated : {"tolvaneSetup@16", "_tolvaneSetup@16", "fnTolvanedll"}) {
    SCOPED_TRACE(decorated);
    EXPECT_EQ(nullptr, exportOf<void*>(module, decorated));
  }
  EXPECT_EQ(42, exportOf<int(__cdecl*)()>(module, "?fnTolvanedll@@YAHXZ")());
  // An exported variable is looked up by its address, hence the pointer type and the dereference.
  EXPECT_EQ(0, *exportOf<int*>(module, "?nTolvanedll@@3HA"));
  // The copy assignment of a class without data returns the object itself.
  struct Empty {
    char unused;
  } target{}, source{};
  using Assign = void*(__thiscall*)(void*, const void*);
  // Called through a plain pointer, __thiscall takes the target as its hidden this argument and
  // the source as the ordinary one.
  EXPECT_EQ(&target, exportOf<Assign>(module, "??4CTolvanedll@@QAEAAV0@ABV0@@Z")(&target, &source));
}

TEST_F(ExportsTest, BeforeSetupEverythingIsANoOp) {
  FreshLibrary fresh;
  ASSERT_NE(nullptr, fresh.module);
  HMODULE m = fresh.module;
  EXPECT_EQ(65541u, exportOf<tolvane_api::VersionFn>(m, "tolvaneVersion")());
  for (const char* name :
       {"tolvaneBack", "tolvaneForward", "tolvaneHome", "tolvaneStop", "tolvaneRefresh"}) {
    SCOPED_TRACE(name);
    exportOf<tolvane_api::CommandFn>(m, name)();
  }
  exportOf<tolvane_api::NavigateFn>(m, "tolvaneNavigate")("desktop");
  exportOf<tolvane_api::NavigateFn>(m, "tolvaneNavigate")("http://nowhere.example/");
  // 7 is neither 0 nor -1, the two values of a COM boolean, so a write to the flag would show.
  short flag = 7;
  EXPECT_EQ(0, exportOf<tolvane_api::IsOfflineFn>(m, "tolvaneIsOffline")(&flag));
  EXPECT_EQ(7, flag);
  EXPECT_EQ(0, exportOf<tolvane_api::SetOfflineFn>(m, "tolvaneSetOffline")(-1));
  // A window the library never saw: every message is left to the host.
  EXPECT_EQ(-1, exportOf<tolvane_api::WndProcFn>(m, "tolvaneWndProc")(::GetDesktopWindow(),
                                                                      WM_COMMAND, 1006, 0));
  EXPECT_EQ(0, RecordingDouble::objectsMade());
  EXPECT_TRUE(RecordingDouble::calls().empty());
}

TEST_F(ExportsTest, ActOnTheNewestObjectUntilItsWindowIsDestroyed) {
  ASSERT_TRUE(openBrowser());
  EXPECT_EQ(65541u, lib->version());
  // Opening the browser may log calls of its own; they are dropped so that the list below can be
  // compared whole and in order.
  RecordingDouble::clearCalls();
  short flag = 7;
  EXPECT_EQ(1, lib->setOffline(-1));
  EXPECT_EQ(1, lib->isOffline(&flag));
  EXPECT_EQ(-1, flag);
  lib->navigate("http://a.example/");
  const std::vector<std::string> want = {"put_Offline(-1)", "get_Offline",
                                         "Navigate(http://a.example/|null,null,null,null)"};
  EXPECT_EQ(want, RecordingDouble::calls());

  EXPECT_TRUE(browser.close());
  // Cleared after the close, so that calls made during teardown don't count against the commands
  // that follow.
  RecordingDouble::clearCalls();
  lib->navigate("desktop");
  lib->back();
  lib->forward();
  lib->home();
  lib->stop();
  lib->refresh();
  // The earlier query left -1 here, so the marker is set again before checking that nothing is
  // written.
  flag = 7;
  EXPECT_EQ(0, lib->isOffline(&flag));
  EXPECT_EQ(7, flag);
  EXPECT_EQ(0, lib->setOffline(0));
  EXPECT_TRUE(RecordingDouble::calls().empty());
  EXPECT_EQ(65541u, lib->version());
}

}  // namespace

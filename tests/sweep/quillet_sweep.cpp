// The sweep of quillet. The test thread is in a single-threaded apartment
// and serves the host's automation object in-process, as the script tests
// do; a thread closes every About box this process shows. The shell verbs
// get paths that do not exist, so the shell starts nothing.
#include <objbase.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sweep.h"
#include "vessory/automation.h"

namespace {

using vessory::Argument;

// Posts WM_CLOSE to every visible dialog of this process until it ends.
class DialogCloser {
 public:
  DialogCloser()
      : thread_([this] {
          while (!done_) {
            ::EnumWindows(&DialogCloser::closeOwn, 0);
            ::Sleep(20);
          }
        }) {}
  ~DialogCloser() {
    done_ = true;
    thread_.join();
  }

 private:
  static BOOL CALLBACK closeOwn(HWND window, LPARAM) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    ::GetClassNameA(window, name, sizeof name);
    if (process == ::GetCurrentProcessId() && std::string(name) == "#32770" &&
        ::IsWindowVisible(window))
      ::PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
  }
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class Quillet : public sweep::Subject {
 public:
  vessory::Library& library() override {
    static vessory::Library library("quillet.dll");
    return library;
  }
  std::vector<Argument> arguments(const vessory::ProcedureInfo& p) override {
    if (p.name == "callscript")
      return {Argument::Text("function f(a, b) { return a + '|' + b + '|' + arguments.length; }"),
              Argument::Text("JScript"), Argument::Text("f"),
              Argument::List(vessory::textList({"one", "two"}).contents)};
    if (p.name == "shellexplore") return {Argument::Text("C:\\no\\such\\folder")};
    if (p.name == "shellprint") return {Argument::Text("C:\\no\\such\\letter.qltnone")};
    if (p.name == "resolveshortcutverb") return {Argument::Text("C:\\no\\such\\link.lnk")};
    return Subject::arguments(p);
  }
  bool isFailureAnswer(const std::string& described) const override {
    return described.find("COM ERROR!") != std::string::npos;
  }
};

TEST(Sweep, EveryProcedureOfQuilletSurvivesEveryHostFailureAndBadInput) {
  ASSERT_EQ(S_OK, ::CoInitialize(nullptr));
  {
    vessory::AutomationService service;
    ASSERT_EQ(S_OK, service.status());
    DialogCloser closer;
    Quillet subject;
    const sweep::Figures figures = sweep::sweepLibrary(subject);
    std::printf("%s", figures.table().c_str());
  }
  ::CoUninitialize();
}

}  // namespace

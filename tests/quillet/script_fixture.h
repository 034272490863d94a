// The fixture of the script-run tests: the test thread joins a
// single-threaded apartment of its own (as a host script thread would not
// need to, but the planted doubles live there), every call is checked for
// a clean host, the procedure convention and a balanced COM count.
#pragma once

#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

#include "quillet_fixture.h"
#include "script_doubles.h"
#include "vessory/automation.h"

namespace quillet_test {

class ScriptTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(S_OK, ::CoInitialize(nullptr)) << "the test thread must start without COM";
    // The test process serves its host as "Tarnwell.Vessory.Server2", as
    // the real host does, unless a test asks for the registered local server.
    if (servesHost()) {
      service_ = std::make_unique<vessory::AutomationService>();
      ASSERT_EQ(S_OK, service_->status());
    }
  }
  void TearDown() override {
    registrations_.clear();
    service_.reset();
    ::CoUninitialize();
    // Only our own initialisation was left: the thread is free of COM again.
    EXPECT_EQ(S_OK, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED))
        << "callscript left COM initialised on the thread";
    ::CoUninitialize();
    HostTest::TearDown();
  }

  // Plants `factory` for `clsid` in this thread's apartment until the test ends.
  void plant(const CLSID& clsid, IClassFactory* factory, DWORD context) {
    registrations_.push_back(std::make_unique<ClassRegistration>(clsid, factory, context));
    ASSERT_EQ(S_OK, registrations_.back()->status());
  }

  // callscript with text arguments; the result text, after the checks.
  static std::string run(const std::string& code, const std::string& language,
                         const std::string& procedure, const std::vector<std::string>& args = {}) {
    const HostValue list = vessory::textList(args);
    const std::string text = runWithList(code, language, procedure, list.contents);
    host().dispose(list);
    return text;
  }

  static std::string runWithList(const std::string& code, const std::string& language,
                                 const std::string& procedure, ValueHandle list) {
    const std::string text = callForText(
        "callscript", {vessory::Argument::Text(code), vessory::Argument::Text(language),
                       vessory::Argument::Text(procedure), vessory::Argument::List(list)});
    // Still initialised by the test (S_FALSE): the call did not undo more than it did.
    EXPECT_EQ(S_FALSE, ::CoInitialize(nullptr)) << "callscript uninitialised COM once too often";
    ::CoUninitialize();
    return text;
  }

  virtual bool servesHost() const { return true; }

 private:
  std::unique_ptr<vessory::AutomationService> service_;
  std::vector<std::unique_ptr<ClassRegistration>> registrations_;
};

}  // namespace quillet_test

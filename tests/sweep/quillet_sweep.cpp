// The sweep of quillet. The test thread is in a single-threaded apartment
// and serves the host's automation object in-process, as the script tests
// do; a thread closes every About box this process shows. The shell verbs
// get paths that do not exist, so the shell starts nothing.
#include "owners/com.h"
#include "quillet_fixture.h"
#include "sweep.h"
#include "vessory/automation.h"
#include "vessory/dialog_closer.h"

namespace {

using vessory::Argument;

class Quillet : public sweep::Subject {
 public:
  vessory::Library& library() override { return quillet_test::quillet(); }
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
  owners::ComApartment apartment;
  ASSERT_EQ(S_OK, apartment.result());
  vessory::AutomationService service;
  ASSERT_EQ(S_OK, service.status());
  vessory::DialogCloser boxes;
  Quillet subject;
  const sweep::Figures figures = sweep::sweepLibrary(subject);
  std::printf("%s", figures.table().c_str());
}

}  // namespace

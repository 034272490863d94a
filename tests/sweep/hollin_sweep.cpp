// The sweep of hollin. The request goes to a service that no program
// offers, so each call's conversation fails at once; what is swept is the
// procedure's handling of the host and of its parameters.
#include "sweep.h"

namespace {

class Hollin : public sweep::Subject {
 public:
  vessory::Library& library() override {
    static vessory::Library library("hollin.dll");
    return library;
  }
  std::vector<vessory::Argument> arguments(const vessory::ProcedureInfo& p) override {
    if (p.name == "DDEExecute")
      return {vessory::Argument::Text("VessorySweepNoServer"), vessory::Argument::Text("topic"),
              vessory::Argument::Text("item")};
    return Subject::arguments(p);
  }
};

TEST(Sweep, EveryProcedureOfHollinSurvivesEveryHostFailureAndBadInput) {
  Hollin subject;
  const sweep::Figures figures = sweep::sweepLibrary(subject);
  std::printf("%s", figures.table().c_str());
}

}  // namespace

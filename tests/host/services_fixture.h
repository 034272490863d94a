// The fixture of the cases that call the host's services directly (outside
// any procedure call): the table of services, the database root, and the
// problems the host found, taken in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vessory/testing.h"

namespace services_test {

class Services : public vessory::HostTest {
 protected:
  const HostServices* h = vessory::Host::instance().services();
  RootRef root = h->getCurrentRoot();

  std::string bytes(ValueHandle v) { return host().bytesOf(v); }
  HostBool eval(std::string_view s, HostValue* out) {
    return h->evaluateScript(s.data(), static_cast<std::uint32_t>(s.size()), out);
  }
  std::string errorString() {
    char buf[256];
    h->getErrorString(buf);
    return buf;
  }
  // Takes the problems the host found outside a call: one per fragment, in
  // order, each holding its fragment.
  void expectProblems(const std::vector<std::string>& fragments) {
    const std::vector<std::string> problems = host().takeProblems();
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    ASSERT_EQ(fragments.size(), problems.size()) << all;
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(std::string::npos, problems[i].find(fragments[i])) << problems[i];
  }
};

}  // namespace services_test

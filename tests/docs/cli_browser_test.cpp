// vessorybrowser.exe's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace cli_test {
namespace {

// vessorybrowser.exe: --help is its usage, exit 0; a mistake on its line
// exits 2 with a message at once, opening no window (a window would keep
// it running until it is closed).
TEST(Browser, HelpAndMistakesOpenNoWindow) {
  Outcome help = run("vessorybrowser.exe", {"--help"}, 20000);
  // Its standard output is in text mode: line ends are CR LF.
  std::erase(help.out, '\r');
  EXPECT_EQ(0u, help.exitCode);
  EXPECT_EQ(0u, help.out.rfind("usage: vessorybrowser [OPTION]... [START-ADDRESS]\n", 0))
      << help.out;
  for (const char* option : {"--close-after", "--event-log", "--then", "--help"})
    EXPECT_NE(std::string::npos, help.out.find(option)) << option;
  EXPECT_NE(std::string::npos, help.out.find("import -display")) << help.out;
  const struct {
    std::vector<std::string> args;
    const char* err;
  } mistakes[] = {
      {{"--bogus"}, "vessorybrowser: unknown option --bogus"},
      {{"--close-after", "soon"}, "--close-after wants whole seconds, 0 to 86400, not \"soon\""},
      {{"--close-after", "86401"}, "--close-after wants whole seconds"},
      {{"--then"}, "--then wants a value"},
      {{"about:blank", "c:\\"}, "one START-ADDRESS only"},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.err);
    const Outcome r = run("vessorybrowser.exe", m.args, 20000);
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(m.err)) << r.err;
  }
}

}  // namespace
}  // namespace cli_test

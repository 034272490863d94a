// What vessory.exe prints: the host's bytes or UTF-8, binary items in hex
// or saved to files, and the terminal text conversion itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "output.h"

#include "cli_support.h"

namespace cli_test {
namespace {

TEST(CommandLine, OutputIsBytesUnlessUtf8IsAsked) {
  // The length is given for clarity of the byte count: four for the word, then a space, 0x80, CR,
  // the digit 2 and 0x81. Each is a different case for --utf8: 0xE9 becomes two bytes, 0x80 three,
  // the CR a line feed, and 0x81, which cp1252 leaves undefined, the replacement character.
  const std::string host("caf\xe9 \x80\r2\x81", 9);
  const Case cases[] = {
      {"a pipe gets the host's bytes",
       {"call", "faulty.dll", "echoBytes", host},
       0,
       host + "\n",
       ""},
      {"--utf8: cp1252 as UTF-8, CR as a line break, undefined bytes as U+FFFD",
       {"call", "faulty.dll", "echoBytes", "--utf8", "--", host},
       0,
       "caf\xc3\xa9 \xe2\x82\xac\n2\xef\xbf\xbd\n",
       ""},
      {"--bytes", {"call", "faulty.dll", "echoBytes", "--bytes", "--", host}, 0, host + "\n", ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(CommandLine, BinaryItemsAreShownInHexOrSavedToFiles) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  // GetTempPathA ends its answer with a backslash, so the name is appended directly.
  const std::string dir = std::string(folder) + "vessory cli saved";
  CreateDirectoryA(dir.c_str(), nullptr);
  // The literal is split so that the A is not taken into the hex escape, and the length is needed
  // because the first byte is a NUL.
  const std::string bytes(
      "\0\xff"
      "A",
      3);
  // The folder "missing" is not created, and the list given with it is empty: --save-data is
  // checked even when there would be nothing to save.
  const Case cases[] = {
      {"a summary by default",
       {"call", "faulty.dll", "copyItems", "x", "@[data:00FF41]"},
       0,
       "[data(????,3 bytes)]\n",
       ""},
      {"--hex",
       {"call", "faulty.dll", "copyItems", "--hex", "--", "x", "@[data:00FF41,data:]"},
       0,
       "[data(????,3 bytes: 00FF41), data(????,0 bytes: )]\n",
       ""},
      {"--save-data into a folder that is missing",
       {"call", "faulty.dll", "copyItems", "--save-data", dir + "\\missing", "--", "x", "@[]"},
       2,
       "",
       "--save-data wants a folder that exists"},
  };
  for (const Case& c : cases) check(c);

  SCOPED_TRACE("--save-data: one file per item, numbered in the order printed, across calls");
  // The option stands only in the first call but holds for the second as well. Items are numbered
  // as they are printed, nested ones included: 00FF41 is 1, the inner 42 is 2, and the second
  // call's empty item is 3.
  const Outcome r =
      vessory({"call", "faulty.dll", "copyItems", "--save-data", dir, "--", "x",
               "@[data:00FF41,[data:42]]", "::", "faulty.dll", "copyItems", "x", "@[data:]"});
  EXPECT_EQ(0u, r.exitCode) << r.err;
  EXPECT_EQ("[data(????,3 bytes, saved to " + dir + "/data-1.bin), [data(????,1 bytes, saved to " +
                dir + "/data-2.bin)]]\n[data(????,0 bytes, saved to " + dir + "/data-3.bin)]\n",
            r.out);
  // Binary mode keeps the bytes as they are on disk, without line-end conversion.
  const auto contents = [&](const char* name) {
    std::ifstream in(dir + "\\" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes, contents("data-1.bin"));
  EXPECT_EQ("B", contents("data-2.bin"));
  EXPECT_EQ("", contents("data-3.bin"));
  // The files go first, because RemoveDirectoryA removes only an empty folder.
  for (const char* name : {"data-1.bin", "data-2.bin", "data-3.bin"})
    DeleteFileA((dir + "\\" + name).c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(TerminalText, MakesTheHostsBytesReadable) {
  struct Text {
    const char* what;
    std::string host;
    std::string terminal;
  };
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  // CR LF and LF CR each count as one break, but the same character twice counts as two, so
  // "a\r\rb" keeps its blank line. Bytes from 0xA0 up have the same code in Unicode, as 0xE9 does;
  // 0x80 to 0x9F need the cp1252 table, where 0x80 is U+20AC.
  const Text texts[] = {
      {"ASCII stays", "plain text", "plain text"},
      {"Latin-1 range", "caf\xe9 \xff", "caf\xc3\xa9 \xc3\xbf"},
      {"1252's own range", "\x80\x8a\x9f", "\xe2\x82\xac\xc5\xa0\xc5\xb8"},
      {"undefined bytes", "\x81\x8d\x8f\x90\x9d",
       replacement + replacement + replacement + replacement + replacement},
      {"every line break is one LF", "a\rb\r\nc\n\rd\ne", "a\nb\nc\nd\ne"},
      {"two CRs are two breaks", "a\r\rb", "a\n\nb"},
      {"NULs stay", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(t.terminal, vessory_cli::terminalText(t.host));
  }
}

}  // namespace
}  // namespace cli_test

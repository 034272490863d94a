// vessory.exe from the outside: each case runs the command line as a child
// process with its output in pipes (so the output is not a terminal and its
// bytes come unchanged unless --utf8 asks), and checks the exit code and
// what it printed. The deliberately faulty library of the host's tests
// gives procedures that echo bytes, join list items, leak and fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "owners/kernel.h"

namespace {

// What one finished run left behind. When the process could not be started, exitCode stays 0 and
// both texts stay empty, so it is the failure recorded in vessory that marks such a run, not the
// values here.
struct Outcome {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& arg) {
  // An argument without blanks, tabs or quotes goes in as it is, since its backslashes have no
  // quote after them. An empty one must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // In front of a quote, n held backslashes become 2n + 1: the doubled run plus one that escapes
    // the quote. In front of another character they stay n.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  // The closing quote comes next, so a run at the end is doubled; otherwise its last backslash
  // would escape that quote.
  q.append(2 * slashes, '\\');
  return q + "\"";
}

// Reads until ReadFile fails, which happens once the pipe is empty and the last handle to its
// writing end is closed. The caller must therefore close its own copy of that end first, or the
// loop never ends.
std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Runs vessory.exe (beside this program) with args; fails the case when it
// cannot be started or does not end within a minute.
Outcome vessory(const std::vector<std::string>& args) {
  Outcome run;
  std::string line = "vessory.exe";
  for (const auto& a : args) line += " " + quoted(a);
  // The handles are made inheritable because the child can use the writing ends only if it
  // inherits them. The reading ends are taken out of inheritance again below, before the process
  // starts.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  owners::UniqueKernelHandle outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(outRead.put(), outWrite.put(), &inherit, 0));
  EXPECT_TRUE(CreatePipe(errRead.put(), errWrite.put(), &inherit, 0));
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = outWrite.get();
  start.hStdError = errWrite.get();
  PROCESS_INFORMATION process{};
  // With no application name, the program is taken from the first word of the line, and the folder
  // of the running program is searched first. Handle inheritance must be TRUE for the standard
  // handles in start to reach the child.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
    return run;
  }
  const owners::UniqueKernelHandle child(process.hProcess), thread(process.hThread);
  // Only the child holds the writing ends now: the reads end with it.
  outWrite.reset();
  errWrite.reset();
  // Both pipes are emptied at the same time. Read one after the other, a child that fills the
  // second pipe would block while this side still waits for the first to end. Each thread writes
  // its own member of run, so no lock is needed, and the join comes before run.err is used.
  std::thread errors([&] { run.err = drain(errRead.get()); });
  run.out = drain(outRead.get());
  errors.join();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000)) << line;
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  return run;
}

// Writes in binary mode, so CR LF and NUL bytes reach the file unchanged. The stream is a
// temporary that closes at the end of its statement, so the file is complete when the path is
// returned. An existing file of that name is overwritten.
std::string tempFile(const std::string& name, const std::string& bytes) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  const std::string path = std::string(folder) + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  DWORD exitCode;
  std::string out;  // the whole of standard output
  const char* err;  // a part of standard error ("" for none wanted)
};

// The checks are EXPECTs under a trace naming the case, so one mismatch hides neither the other
// checks nor the cases after it.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Outcome r = vessory(c.args);
  EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
  EXPECT_EQ(c.out, r.out);
  // An empty c.err is found at position 0 of whatever was printed, so it places no demand on
  // standard error.
  EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
}

TEST(CommandLine, ArgumentsAreMadeAndCheckedByTheLetters) {
  // The length is given because the bytes hold a NUL, at which a plain literal would end.
  const std::string bytes("a,b\\\0\xff\r\n", 8);
  // A backslash escapes inside a list item: the path is written with slashes.
  std::string file = tempFile("vessory cli data.bin", bytes);
  for (char& c : file)
    if (c == '\\') c = '/';
  // This path is passed after @< and not inside a list, so its backslashes can stay. The second
  // line is there to show that only the first becomes the text.
  const std::string password = tempFile("vessory cli line.txt", "first line\r\nsecond\r\n");
  // In the first case 00FF41 gives the bytes 00, FF and "A", and \data:x stays the text data:x;
  // the items come back joined by "/". The expected literal is split before the "A" because \xffA
  // would be read as one escape. In the messages the first letter is not counted as an argument:
  // SS takes 1, and argument 2 of LSL is the last L.
  const Case cases[] = {
      {"text items with escaped commas and backslashes, binary items from hex",
       {"call", "faulty.dll", "joinItemsKeep", "@[a\\,b,c\\\\d,data:00FF41,\\data:x]"},
       0,
       std::string("a,b/c\\d/\0\xff"
                   "A/data:x\n",
                   19),
       ""},
      {"a binary item from a file, whole",
       {"call", "faulty.dll", "joinItemsKeep", "@[data@" + file + "]"},
       0,
       bytes + "\n",
       ""},
      {"the empty list and a text from a file's first line",
       {"call", "faulty.dll", "joinItemsKeep", "@[]", "::", "faulty.dll", "echoBytes",
        "@<" + password},
       0,
       "\nfirst line\n",
       ""},
      {"a list where the letter is S",
       {"call", "faulty.dll", "echoBytes", "@[x]"},
       2,
       "",
       "echoBytes (letters SS): argument 1 (@[x]) is a list, where the procedure takes a text"},
      {"a text where the letter is L",
       {"call", "faulty.dll", "copyItems", "first", "second"},
       2,
       "",
       "copyItems (letters LSL): argument 2 (second) is a text, where the procedure takes a list"},
      {"too few arguments",
       {"call", "faulty.dll", "echoBytes"},
       2,
       "",
       "echoBytes (letters SS) takes 1 argument, not 0"},
      {"a procedure PROCINFO does not list",
       {"call", "faulty.dll", "noSuchProcedure"},
       2,
       "",
       "noSuchProcedure is not a procedure of faulty.dll"},
      {"hex that is not pairs of digits",
       {"call", "faulty.dll", "joinItemsKeep", "@[ok,data:0G]"},
       2,
       "",
       "argument 1: list item 2: data: wants pairs of hex digits"},
      {"a list ending in a lone backslash",
       {"call", "faulty.dll", "joinItemsKeep", "@[a\\]"},
       2,
       "",
       "lone backslash"},
      {"a file that cannot be read",
       {"call", "faulty.dll", "joinItemsKeep", "@[data@no such file.bin]"},
       2,
       "",
       "cannot read no such file.bin"},
      {"a library that does not load",
       {"call", "no such library.dll", "echoBytes", "x"},
       2,
       "",
       "cannot load no such library.dll"},
      {"an option it does not know",
       {"call", "faulty.dll", "echoBytes", "--shw", "x"},
       2,
       "",
       "unknown option --shw (write -- before an argument that begins with --)"},
      {"an argument beginning with -- after --",
       {"call", "faulty.dll", "echoBytes", "--", "--shw"},
       0,
       "--shw\n",
       ""},
      {"a mistake in a later call runs no call at all",
       {"call", "faulty.dll", "echoBytes", "first", "::", "faulty.dll", "echoBytes", "@[x]"},
       2,
       "",
       "argument 1"},
  };
  for (const Case& c : cases) check(c);
}

TEST(CommandLine, OutputIsBytesUnlessUtf8IsAsked) {
  // Nine bytes on which the modes differ: E9 and 80 become two and three bytes in UTF-8, the lone
  // CR becomes LF, and 81 has no character in cp1252.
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

TEST(CommandLine, ExitCodesTellWhatHappened) {
  // Exit code 4 needs both --fail-on-error and an error in the result: a false answer, {error} at
  // the start of a line or list item, or COM ERROR! at the end. The same mark in mid-line leaves
  // the code at 0.
  const Case cases[] = {
      {"a false answer is printed, exit 0 without the option",
       {"call", "faulty.dll", "failWithText"},
       0,
       "false: Error allocating topicStr buffer\n",
       ""},
      {"a false answer with --fail-on-error",
       {"call", "faulty.dll", "failWithText", "--fail-on-error"},
       4,
       "false: Error allocating topicStr buffer\n",
       ""},
      {"an {error} line in a text result",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "rows\r{error} STATE=08S01"},
       4,
       "rows\r{error} STATE=08S01\n",
       ""},
      {"a text ending in COM ERROR!",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "Syntax error COM ERROR!"},
       4,
       "Syntax error COM ERROR!\n",
       ""},
      {"an error item in a list result",
       {"call", "faulty.dll", "copyItems", "--fail-on-error", "--", "x", "@[1,{error} late]"},
       4,
       "[\"1\", \"{error} late\"]\n",
       ""},
      {"a result that only mentions an error",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "no {error} here"},
       0,
       "no {error} here\n",
       ""},
      {"the usage text without a command", {}, 2, "", "usage:"},
  };
  for (const Case& c : cases) check(c);

  SCOPED_TRACE("host problems beat a failed call: the smallest nonzero code");
  // The first call alone would give 1 and the second 4, and 1 wins. Both outputs are expected, so
  // a problem in the first call must not stop the second.
  const Outcome r = vessory(
      {"call", "faulty.dll", "leakHandle", "--fail-on-error", "::", "faulty.dll", "failWithText"});
  EXPECT_EQ(1u, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("problem: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("false: Error allocating topicStr buffer")) << r.out;
  // Help that was asked for goes to standard output with code 0, unlike the usage text for a
  // missing command, which goes to standard error with code 2.
  const Outcome help = vessory({"--help"});
  EXPECT_EQ(0u, help.exitCode);
  EXPECT_EQ(0u, help.out.rfind("usage: vessory list", 0)) << help.out;
  EXPECT_EQ("", help.err);
}

// The About box waits for a user; the command line closes it and says so.
TEST(CommandLine, ADialogLeftOpenIsClosedAfterTheTimeOut) {
  // A time-out of 0 keeps the test short. The call's own answer, 1, is still printed before the
  // line about the dialog.
  const Outcome r = vessory({"call", "quillet.dll", "shellabout", "--dialog-timeout=0"});
  EXPECT_EQ(3u, r.exitCode) << r.err;
  EXPECT_EQ("1\ndialog closed: \"About Windows\" after 0 s (--dialog-timeout)\n", r.out);
}

TEST(TerminalText, MakesTheHostsBytesReadable) {
  struct Text {
    const char* what;
    std::string host;
    std::string terminal;
  };
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  // CR, LF, CR LF and LF CR each count as one break, but two equal characters count as two. The
  // NUL case gives its lengths because both strings would otherwise shrink to "a" and the test
  // would prove nothing.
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

// vessory.exe from the outside: each case runs the command line as a child
// process with its output in pipes (so the output is not a terminal and its
// bytes come unchanged unless --utf8 asks), and checks the exit code and
// what it printed. The deliberately faulty library of the host's tests
// gives procedures that echo bytes, join list items, leak and fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "owners/kernel.h"

namespace {

// What a run answered. When the program cannot be started, run returns these defaults, code 0 and
// two empty texts; the case is already marked as failed by then.
struct Outcome {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// Writes one argument so that the C runtime's parser gives back the same text. Without blanks or
// quotes it passes as it is, backslashes included. An empty one becomes a pair of quotes, because
// it would otherwise disappear from the line.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special to the parser only in front of a quote, so how many to write is
    // settled when the next character is known. With one pending before a quote, 2 * 1 + 1 = 3 are
    // written: two stand for the backslash, the third escapes the quote. Before another character
    // the one stays one.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

// Collects a pipe's bytes until ReadFile fails, which it does when the pipe is empty and its last
// writing handle is closed. Appending by the count n keeps NULs that the output holds.
std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Runs program (beside this program) with args; fails the case when it
// cannot be started or does not end within waitMs (then ends it).
Outcome run(const std::string& program, const std::vector<std::string>& args,
            DWORD waitMs = 60000) {
  Outcome run;
  // The program's name goes in unquoted, so it must hold no blanks: CreateProcessA gets no
  // separate program name and takes it from the start of this line.
  std::string line = program;
  for (const auto& a : args) line += " " + quoted(a);
  // The TRUE makes both ends of each pipe inheritable. Without it the child could not write to the
  // handles named in its start information.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  owners::UniqueKernelHandle outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(outRead.put(), outWrite.put(), &inherit, 0));
  EXPECT_TRUE(CreatePipe(errRead.put(), errWrite.put(), &inherit, 0));
  // The child has no use for the reading ends. Clearing the flag before CreateProcessA keeps them
  // in this process alone, although handles are inherited there.
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = outWrite.get();
  start.hStdError = errWrite.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
    return run;
  }
  // These two own the handles from here on and close them when the function returns, so
  // process.hProcess stays valid for the wait and the exit code below.
  const owners::UniqueKernelHandle child(process.hProcess), thread(process.hThread);
  // Only the child holds the writing ends now: the reads end with it.
  outWrite.reset();
  errWrite.reset();
  // Standard error gets its own thread because the child may fill either pipe first. If this
  // thread read one pipe to its end before the other, a child blocked on the full one would never
  // finish.
  std::thread errors([&] { run.err = drain(errRead.get()); });
  run.out = drain(outRead.get());
  // The thread writes into the local run through a reference, so it has to end before run is
  // returned.
  errors.join();
  const DWORD waited = WaitForSingleObject(process.hProcess, waitMs);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << line;
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  return run;
}

Outcome vessory(const std::vector<std::string>& args) { return run("vessory.exe", args); }

// The folder from GetTempPathA already ends in a backslash. The stream is a temporary object, so
// the file is flushed and closed when its statement ends, before a child opens it. Binary mode
// keeps CR LF and NULs as given, and a file of the same name is overwritten.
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

// Standard output must match to the last byte, while standard error needs only to contain the
// expected part, so the text around a message may change. The trace puts the case's name on a
// failure, as one test runs many cases.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Outcome r = vessory(c.args);
  EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
  EXPECT_EQ(c.out, r.out);
  EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
}

TEST(CommandLine, ArgumentsAreMadeAndCheckedByTheLetters) {
  // The length is given because the text holds a NUL, where a plain literal would end. The eight
  // bytes include a comma, a backslash and CR LF, which would mean something in a list argument
  // but must pass untouched from a file.
  const std::string bytes("a,b\\\0\xff\r\n", 8);
  // A backslash escapes inside a list item: the path is written with slashes.
  std::string file = tempFile("vessory cli data.bin", bytes);
  for (char& c : file)
    if (c == '\\') c = '/';
  // Only the first line may arrive, without its CR LF; the second line is there to show that it is
  // left out.
  const std::string password = tempFile("vessory cli line.txt", "first line\r\nsecond\r\n");
  // The messages show how the letters count: the first is the result's, the others are the
  // arguments'. So SS takes one text, and LSL takes a text and then a list. Positions in a list
  // count from 1 at the @: in @[ok,data:0G] the bad item begins at 6. Refused lines expect exit 2
  // and empty output, which also shows that no call ran.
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
       "argument 1: position 6: data: wants pairs of hex digits"},
      {"a list ending in a lone backslash",
       {"call", "faulty.dll", "joinItemsKeep", "@[a\\"},
       2,
       "",
       "lone backslash"},
      {"an escaped bracket does not close the list",
       {"call", "faulty.dll", "joinItemsKeep", "@[a\\]"},
       2,
       "",
       "argument 1: position 2: the list opened here is not closed"},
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
  // Nine bytes chosen for the conversion: E9 and 80 are the cp1252 codes of é and €, 81 has no
  // character there, and a CR stands between them. With --utf8 they become C3 A9, E2 82 AC, a line
  // feed and EF BF BD; the final line feed is added after the result in both forms.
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
  // A failed call changes the exit code only with --fail-on-error, and then to 4; what is printed
  // stays the same. An {error} counts at the start of a line or of a list item, and a CR alone
  // begins a new line. In the middle of a line, as in "no {error} here", it is ordinary text and
  // the code stays 0.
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
  // The first call leaves a handle open, which is a host problem with code 1, and the second fails
  // with code 4. The run answers 1, yet both reports must be in the output: the problem does not
  // stop the later call.
  const Outcome r = vessory(
      {"call", "faulty.dll", "leakHandle", "--fail-on-error", "::", "faulty.dll", "failWithText"});
  EXPECT_EQ(1u, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("problem: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("false: Error allocating topicStr buffer")) << r.out;
  const Outcome help = vessory({"--help"});
  EXPECT_EQ(0u, help.exitCode);
  // rfind with position 0 can match only at the very beginning, so this asks that the output
  // starts with the usage line.
  EXPECT_EQ(0u, help.out.rfind("usage: vessory list", 0)) << help.out;
  EXPECT_EQ("", help.err);
}

// The About box waits for a user; the command line closes it and says so.
TEST(CommandLine, ADialogLeftOpenIsClosedAfterTheTimeOut) {
  // A time-out of 0 keeps the test short, since the dialog is closed without a wait. The procedure
  // still returns its 1, printed before the note about the dialog, and exit code 3 tells that one
  // was closed.
  const Outcome r = vessory({"call", "quillet.dll", "shellabout", "--dialog-timeout=0"});
  EXPECT_EQ(3u, r.exitCode) << r.err;
  EXPECT_EQ("1\ndialog closed: \"About Windows\" after 0 s (--dialog-timeout)\n", r.out);
}

// The list grammar: nested lists, quoted and escaped , [ ], empty items and
// lists, items of any length from a file; copyItems hands the list back.
TEST(CommandLine, ListArgumentsHoldNestedListsAndAnyText) {
  // At 100 000 characters this is longer than a Windows command line can be, so the item can only
  // come from a file. The line break and "end" after it show that text@ takes the whole file and
  // not just its first line.
  const std::string longText(100000, 'x');
  const std::string longFile = tempFile("vessory cli long item.txt", longText + "\r\nend");
  std::string longPath = longFile;
  // The path stands in a plain list item, where a backslash escapes the next character, so it is
  // written with slashes.
  for (char& c : longPath)
    if (c == '\\') c = '/';
  // The @[ opens the first list and the loop 63 more, so x lies 64 deep, and 64 brackets close
  // them. deepShown holds only the inner 63 pairs; the expected text in the table adds the
  // outermost pair.
  std::string deep = "@[", deepShown;
  for (int i = 1; i < 64; ++i) deep += "[";
  deep += "x" + std::string(64, ']');
  for (int i = 1; i < 64; ++i) deepShown += "[";
  deepShown += "\"x\"" + std::string(63, ']');
  // copyItems returns the list it was given, so the printed result shows how the argument was
  // parsed. Quotes and backslashes are escaped again in print: "C:\dir" keeps its backslash, as \d
  // is no escape inside quotes, and is shown as C:\\dir. A quoted "data:00" stays text, while the
  // bare data:00FF becomes two bytes.
  const Case cases[] = {
      {"nested lists",
       {"call", "faulty.dll", "copyItems", "x", "@[[x,y],[z]]"},
       0,
       "[[\"x\", \"y\"], [\"z\"]]\n",
       ""},
      {"quoted items take , [ ] and quotes",
       {"call", "faulty.dll", "copyItems", "x",
        R"(@["a,b","[c]","q\"uote","back\\slash","C:\dir"])"},
       0,
       R"(["a,b", "[c]", "q\"uote", "back\\slash", "C:\\dir"])"
       "\n",
       ""},
      {"escaped brackets and commas in a plain item",
       {"call", "faulty.dll", "copyItems", "x", R"(@[\[x\],y\,z])"},
       0,
       R"(["[x]", "y,z"])"
       "\n",
       ""},
      {"empty items and empty lists",
       {"call", "faulty.dll", "copyItems", "x", "@[[],,[[]],\"\"]"},
       0,
       "[[], \"\", [[]], \"\"]\n",
       ""},
      {"binary items inside a nested list",
       {"call", "faulty.dll", "copyItems", "--hex", "--", "x", "@[[data:00FF,\"data:00\"]]"},
       0,
       "[[data(????,2 bytes: 00FF), \"data:00\"]]\n",
       ""},
      {"lists 64 deep",
       {"call", "faulty.dll", "copyItems", "x", deep},
       0,
       "[" + deepShown + "]\n",
       ""},
      {"a text item of a whole file, any length",
       {"call", "faulty.dll", "joinItemsKeep", "@[text@" + longPath + ",b]"},
       0,
       longText + "\r\nend/b\n",
       ""},
  };
  for (const Case& c : cases) check(c);
}

// Only malformed text is refused: exit 2, the argument and the position.
TEST(CommandLine, MalformedListsAreRefusedWithTheirPosition) {
  // One list more than the limit: @[ and 64 further brackets make 65 levels. With the @ at
  // position 1 the brackets fill positions 2 to 66, so the 65th, the one refused, is at 66.
  const std::string tooDeep = "@[" + std::string(64, '[') + std::string(65, ']');
  // The pointers are not copies: the last case points into tooDeep, which therefore has to live
  // until the loop is done.
  const struct {
    const char* list;
    const char* err;
  } cases[] = {
      {"@[[x,y],[z]", "argument 2: position 2: the list opened here is not closed"},
      {"@[x]y", "argument 2: position 5: text after the list's closing ']'"},
      {"@[a[b]", "argument 2: position 4: '[' inside an item"},
      {"@[a\"b]", "argument 2: position 4: '\"' inside an item"},
      {"@[\"abc]", "argument 2: position 3: the quote opened here is not closed"},
      {"@[\"a\"b]", "argument 2: position 6: text after a quoted item's closing quote"},
      {"@[a]]", "argument 2: position 5: text after the list's closing ']'"},
      {"@[text@no such file.txt]", "argument 2: position 3: cannot read no such file.txt"},
      {tooDeep.c_str(), "argument 2: position 66: lists nest at most 64 deep"},
  };
  // The list is the second argument, after the text x, hence "argument 2" in each message. An
  // unclosed list or quote is reported where it was opened, other mistakes at the character that
  // does not fit: in @[x]y that is the y, at 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const Outcome r = vessory({"call", "faulty.dll", "copyItems", "x", c.list});
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

TEST(CommandLine, BinaryItemsAreShownInHexOrSavedToFiles) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  const std::string dir = std::string(folder) + "vessory cli saved";
  // The result is not checked, so a folder left by an earlier run serves as well.
  CreateDirectoryA(dir.c_str(), nullptr);
  // The literal is split because a hex escape takes every hex digit that follows: \xffA in one
  // piece would be read as a single number. The length keeps the leading NUL.
  const std::string bytes(
      "\0\xff"
      "A",
      3);
  // Without an option only the size is shown, and --hex adds the bytes. The last case passes an
  // empty list, so nothing would need saving; the missing folder is refused all the same, before
  // the call runs.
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
  // The option stands in the first call only, but it holds for the second too, and the numbers go
  // on: 00FF41 is data-1, the nested 42 is data-2 and the empty item of the second call is data-3.
  const Outcome r =
      vessory({"call", "faulty.dll", "copyItems", "--save-data", dir, "--", "x",
               "@[data:00FF41,[data:42]]", "::", "faulty.dll", "copyItems", "x", "@[data:]"});
  EXPECT_EQ(0u, r.exitCode) << r.err;
  EXPECT_EQ("[data(????,3 bytes, saved to " + dir + "/data-1.bin), [data(????,1 bytes, saved to " +
                dir + "/data-2.bin)]]\n[data(????,0 bytes, saved to " + dir + "/data-3.bin)]\n",
            r.out);
  // Reads a saved file back byte for byte. Binary mode and the stream buffer's iterators leave
  // NULs and line ends alone. The backslash here and the slash in the printed path name the same
  // file.
  const auto contents = [&](const char* name) {
    std::ifstream in(dir + "\\" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes, contents("data-1.bin"));
  EXPECT_EQ("B", contents("data-2.bin"));
  EXPECT_EQ("", contents("data-3.bin"));
  for (const char* name : {"data-1.bin", "data-2.bin", "data-3.bin"})
    DeleteFileA((dir + "\\" + name).c_str());
  // RemoveDirectoryA removes only an empty folder, so the three files are deleted first.
  RemoveDirectoryA(dir.c_str());
}

// @<<FILE is the whole file (line ends, NULs and all); @<FILE keeps its
// first line. A script's source of several lines comes from a file.
TEST(CommandLine, AWholeFileIsOneTextArgument) {
  // 21 bytes: 8 for the first line with CR LF, 7 for the second with LF, the NUL and the 5 of
  // "after". A reader that stopped at the NUL or changed a line end would give another result.
  const std::string text("line 1\r\nline 2\n\0after", 21);
  const std::string file = tempFile("vessory cli whole.txt", text);
  // f calls twice, which stands on earlier lines, so abab comes out only if the whole source
  // arrived. The comment on the first line also needs its line break: without it the rest would be
  // part of the comment.
  const std::string script = tempFile("vessory cli script.js",
                                      "// two functions on several lines\r\n"
                                      "function twice(s) {\r\n  return s + s;\r\n}\r\n"
                                      "function f(a) {\r\n  return twice(a);\r\n}\r\n");
  const Case cases[] = {
      {"the whole file", {"call", "faulty.dll", "echoBytes", "@<<" + file}, 0, text + "\n", ""},
      {"its first line", {"call", "faulty.dll", "echoBytes", "@<" + file}, 0, "line 1\n", ""},
      {"a file that cannot be read",
       {"call", "faulty.dll", "echoBytes", "@<<no such file.txt"},
       2,
       "",
       "argument 1: cannot read no such file.txt"},
      {"a script of several lines",
       {"call", "quillet.dll", "callscript", "@<<" + script, "JScript", "f", "@[ab]"},
       0,
       "abab\n",
       ""},
  };
  for (const Case& c : cases) check(c);
}

// A host long is 32 bits: a number beyond is refused, not clamped.
TEST(CommandLine, NumbersBeyondALongAreRefused) {
  // The limits are -2^31 and 2^31 - 1. Each is accepted and shown unchanged, and its neighbour
  // just outside is refused, so an error of one at either end shows up. The number beyond 64 bits
  // must get the same answer and not wrap into the range. A refused value leaves the output empty:
  // the call is not made.
  const Case cases[] = {
      {"the largest",
       {"call", "faulty.dll", "echoBytes", "--set", "n=long:2147483647", "--show", "n", "--", "x"},
       0,
       "x\nn = 2147483647\n",
       ""},
      {"the smallest",
       {"call", "faulty.dll", "echoBytes", "--set", "n=long:-2147483648", "--show", "n", "--", "x"},
       0,
       "x\nn = -2147483648\n",
       ""},
      {"one more",
       {"call", "faulty.dll", "echoBytes", "--set", "n=long:2147483648", "--", "x"},
       2,
       "",
       "--set n=long:2147483648: 2147483648 is out of a long's range"},
      {"one less",
       {"call", "faulty.dll", "echoBytes", "--set", "n=long:-2147483649", "--", "x"},
       2,
       "",
       "is out of a long's range"},
      {"far beyond",
       {"call", "faulty.dll", "echoBytes", "--set", "P=long:99999999999", "--", "x"},
       2,
       "",
       "99999999999 is out of a long's range (-2147483648 to 2147483647)"},
      {"beyond 64 bits",
       {"call", "faulty.dll", "echoBytes", "--set", "P=long:99999999999999999999999", "--", "x"},
       2,
       "",
       "out of a long's range"},
      {"not a number",
       {"call", "faulty.dll", "echoBytes", "--set", "P=long:12x", "--", "x"},
       2,
       "",
       "--set wants PATH=long:N or PATH=text:S"},
  };
  for (const Case& c : cases) check(c);
}

// The Unix path of a Windows one (Wine's own export): the launcher script
// is a Unix program.
std::string unixPath(const std::string& windowsPath) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  // The export exists only in Wine's kernel32.dll, so it is looked up at run time. Finding none is
  // how the callers learn that they run on Windows.
  const auto convert =
      owners::exportOf<Convert>(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!convert) return "";
  wchar_t wide[MAX_PATH];
  // The length -1 makes the conversion include the closing NUL, which convert needs to find the
  // end of the path.
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
  char* unix = convert(wide);
  if (!unix) return "";
  std::string out = unix;
  // Wine allocates the returned text on the process heap and leaves freeing it to the caller, so
  // it is copied first.
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// scripts/wine-run refuses a command line Windows cannot take (32 767
// characters with its end) before vessory.exe starts: a message, exit 2.
// A bash script runs it (Wine starts Unix programs, without their exit
// code), writing what it printed and its exit code to files.
TEST(Launcher, RefusesALineTooLongForWindows) {
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  // An empty path means there is no Wine, and the launcher script cannot be run; the test is then
  // skipped, not failed.
  const std::string dir = unixPath(here);
  if (dir.empty()) GTEST_SKIP() << "not under Wine";
  const std::string script = std::string(here) + "\\cli launcher test.sh";
  // The script changes to its own folder, which is this process's current one, so the plain
  // launcher.* names mean the same files on both sides. It makes an argument of $1 letters x. The
  // exit code is written under another name and then renamed, so launcher.rc never appears half
  // written.
  std::ofstream(script, std::ios::binary)
      << "export PATH=/usr/local/bin:/usr/bin:/bin\n"
         "cd \"$(dirname \"$(realpath \"$0\")\")\"\n"

         "a=$(head -c \"$1\" /dev/zero | tr '\\0' x)\n"
         "'" VESSORY_SOURCE_DIR
         "/scripts/wine-run' ./vessory.exe call faulty.dll echoBytes \"$a\""
         " >launcher.out 2>launcher.err\n"
         "echo $? >launcher.rc.part && mv launcher.rc.part launcher.rc\n";
  const char* const files[] = {"launcher.rc", "launcher.out", "launcher.err"};
  // Runs the script once for an argument of the given length and gathers an Outcome from its
  // files. Those of the previous launch are deleted first, or the loop below would take an old
  // exit code for the new one.
  const auto launch = [&](std::size_t length) {
    // Wine does not wait for a Unix program: its files tell its end.
    for (const char* name : files) DeleteFileA(name);
    Outcome r;
    std::string line = "/bin/bash \"" + dir + "/cli launcher test.sh\" " + std::to_string(length);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &start, &process))
        << GetLastError();
    if (process.hProcess) {
      WaitForSingleObject(process.hProcess, 60000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    // The exit code file is complete once it exists.
    std::string rc;
    // Up to 600 tries with 100 ms between them, about a minute. Each try opens the file anew,
    // since it may not have existed before.
    for (int i = 0; i < 600 && rc.empty(); ++i) {
      std::ifstream in("launcher.rc");
      std::getline(in, rc);
      if (rc.empty()) Sleep(100);
    }
    // 99 stands for an exit code that never came; neither launch expects it, so the comparison
    // fails.
    r.exitCode = rc.empty() ? 99 : static_cast<DWORD>(std::stoul(rc));
    const auto read = [](const char* name) {
      std::ifstream in(name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    r.out = read("launcher.out");
    r.err = read("launcher.err");
    return r;
  };
  // "Z:\...\vessory.exe" quoted, the four arguments and their spaces: the
  // longest argument that fits leaves 32 766 characters in all.
  const std::size_t fixed = std::string("\"").size() + std::string(here).size() +
                            std::string("\\vessory.exe\" call faulty.dll echoBytes ").size();
  // The argument is all x and needs no quotes, so each letter adds one character. In a folder
  // whose path has 20 characters, fixed is 1 + 20 + 40 = 61 and longest is 32705. One letter more
  // makes 32767, which no longer leaves room for the closing NUL.
  const std::size_t longest = 32766 - fixed;
  {
    SCOPED_TRACE("the longest line Windows takes runs");
    const Outcome r = launch(longest);
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ(std::string(longest, 'x') + "\n", r.out);
  }
  {
    SCOPED_TRACE("one character more is refused");
    const Outcome r = launch(longest + 1);
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("wine-run: the command line would be 32767 characters, over Windows' "
                         "limit of 32767 with its end; nothing was started"))
        << r.err;
  }
  for (const char* name : files) DeleteFileA(name);
  DeleteFileA(script.c_str());
}

// A killed vessory.exe --serve leaves its class registration behind under
// Wine (every later activation answers 0x800706BA): the next run that
// needs the object replaces it, with and without --serve.
TEST(CommandLine, AStaleAutomationRegistrationIsReplaced) {
  // The serving run's script makes a file once it runs (the service is
  // registered before the call), then loops until the run is ended.
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  const std::string marker = std::string(folder) + "vessory cli serving";
  std::string markerInScript;
  // The path goes into a JScript string literal, where a backslash begins an escape: C:\T must be
  // written C:\\T there. quoted then protects the whole script for the command line, which is a
  // separate step.
  for (char c : marker) markerInScript += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string endless =
      "function f() { new ActiveXObject(\"Scripting.FileSystemObject\")"
      ".CreateTextFile(\"" +
      markerInScript + "\"); for (;;) {} }";
  // Starts a serving run and ends it by force, so that it cannot take its registration back. The
  // lambda returns nothing, as ASSERT_TRUE requires, and a failed assertion leaves only the
  // lambda.
  const auto killServing = [&] {
    // A marker from an earlier run would end the wait at once, before the new run is serving.
    DeleteFileA(marker.c_str());
    std::string line =
        "vessory.exe call quillet.dll callscript --serve -- " + quoted(endless) + " JScript f @[]";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &start, &process));
    // Waits up to 600 times 50 ms, 30 seconds, for the marker. Killing the run sooner could come
    // before the registration, and then nothing stale would be left to test.
    for (int i = 0; i < 600 && GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(marker.c_str())) << "it never served";
    TerminateProcess(process.hProcess, 9);
    // TerminateProcess does not wait for the end. The script never closes the marker file, so the
    // process has to be gone before the file is deleted and before the next run looks at the
    // registration.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    DeleteFileA(marker.c_str());
  };
  // Windows drops a dead server's registration: nothing is stale there.
  const bool wine = !unixPath(folder).empty();
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"a run that only calls a script",
       {"call", "quillet.dll", "callscript", "--", "function f() { return Vessory.Echo(\"up\") }",
        "JScript", "f", "@[]"},
       "up\n"},
      {"a run that serves",
       {"call", "quillet.dll", "callscript", "--serve", "--set", "who=text:this host", "--",
        "function f() { return Vessory.GetCell(\"who\") }", "JScript", "f", "@[]"},
       "this host\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Done anew for each case, because the run that follows replaces the stale registration.
    killServing();
    const Outcome r = vessory(c.args);
    EXPECT_EQ(0u, r.exitCode) << r.err;
    EXPECT_EQ(c.out, r.out);
    // The two sides must agree: under Wine the message about the ended process has to appear, on
    // Windows it must not.
    EXPECT_EQ(wine, r.err.find("names a process that has ended (0x800706BA") != std::string::npos)
        << r.err;
    // The same line again finds nothing stale, so standard error is empty. This shows that the
    // first run replaced the registration and left no dead one of its own.
    const Outcome again = vessory(c.args);
    EXPECT_EQ(c.out, again.out);
    EXPECT_EQ("", again.err);
  }
}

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
  // 86400, a day in seconds, is the largest value --close-after takes, so 86401 is the first one
  // refused. The last case has two addresses, each fine alone.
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
    // The 20 seconds are there for a browser that opens a window in spite of the mistake: it would
    // not end by itself, and run then fails the case and ends it.
    const Outcome r = run("vessorybrowser.exe", m.args, 20000);
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(m.err)) << r.err;
  }
}

TEST(TerminalText, MakesTheHostsBytesReadable) {
  // These cases call terminalText directly, with no child process, so bytes that a command line
  // cannot carry, such as NUL, can be tried too.
  struct Text {
    const char* what;
    std::string host;
    std::string terminal;
  };
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  // CR LF and LF CR each count as one break, but two equal characters in a row are two. The five
  // undefined bytes are those without a character in cp1252, and each gives its own replacement
  // character. The NUL case needs explicit lengths on both sides, or both texts would end after
  // the a.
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

// vessory.exe's arguments: made by the procedure's letters from the line,
// from lists and from files, and refused where they are malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace cli_test {
namespace {

// Texts, lists and binary items as the letters ask, from the line and from
// files.
void checkArgumentsAreMade() {
  // The explicit length keeps the NUL: built from the pointer alone, the string would stop after
  // the first four characters. The bytes include a comma, a backslash and a line end, so the case
  // that reads them back shows that a file's contents are not parsed as list text.
  const std::string bytes("a,b\\\0\xff\r\n", 8);
  // A backslash escapes inside a list item: the path is written with slashes.
  std::string file = tempFile("vessory cli data.bin", bytes);
  for (char& c : file)
    if (c == '\\') c = '/';
  // The first line ends in CR LF and a second one follows, so the expected "first line" shows that
  // @< drops both the CR and the rest of the file.
  const std::string password = tempFile("vessory cli line.txt", "first line\r\nsecond\r\n");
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
  };
  for (const Case& c : cases) check(c);
}

// Wrong letters, counts, names, lists, files, libraries and options are
// refused before any call runs; after -- an argument may begin with --.
void checkMistakesAreRefused() {
  // The first letter is not an argument: echoBytes (SS) takes one, and argument 2 of copyItems
  // (LSL) is its last L. Positions count from 1 at the @, so in @[ok,data:0G] the bad item starts
  // at 6. Refusals expect exit 2 and no output. The last case begins with a call that is valid by
  // itself, and its empty output shows that every call's arguments are checked before the first
  // call runs.
  const Case cases[] = {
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

// The two helpers share no state: the refusals use none of the files the first one makes, so
// either can be run or changed alone.
TEST(CommandLine, ArgumentsAreMadeAndCheckedByTheLetters) {
  checkArgumentsAreMade();
  checkMistakesAreRefused();
}

// The list grammar: nested lists, quoted and escaped , [ ], empty items and
// lists, items of any length from a file; copyItems hands the list back.
TEST(CommandLine, ListArgumentsHoldNestedListsAndAnyText) {
  // At 100000 characters the item is far longer than a Windows command line can be, so it can only
  // arrive through a file. The CR LF and "end" behind it show that text@ takes the whole file,
  // where @< would stop at the first line.
  const std::string longText(100000, 'x');
  const std::string longFile = tempFile("vessory cli long item.txt", longText + "\r\nend");
  std::string longPath = longFile;
  for (char& c : longPath)
    if (c == '\\') c = '/';
  // Builds the deepest list that is accepted: the [ of "@[" and 63 more make 64 levels, closed by
  // 64 brackets. deepShown holds only the inner 63 levels, and the expected output adds the
  // outermost pair. Change both loops and both bracket counts together if the limit moves.
  std::string deep = "@[", deepShown;
  for (int i = 1; i < 64; ++i) deep += "[";
  deep += "x" + std::string(64, ']');
  for (int i = 1; i < 64; ++i) deepShown += "[";
  deepShown += "\"x\"" + std::string(63, ']');
  // Inside quotes a backslash escapes a quote or another backslash, but in "C:\dir" it stands for
  // itself; the output then prints each backslash doubled. In @[[],,[[]],""] the gap between two
  // commas and the quoted "" both give an empty text, while [] gives an empty list. Quoting also
  // turns off the data: prefix: data:00FF becomes two bytes, and "data:00" stays text.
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
  // One level more than the accepted maximum: 65 opening brackets with 65 closing ones, so depth
  // is the only mistake. The first bracket is at position 2, which puts the 65th at 66, the
  // position the message must name.
  const std::string tooDeep = "@[" + std::string(64, '[') + std::string(65, ']');
  // Each position is that of the character at fault, counted from 1 at the @: in @[a[b] the second
  // bracket is the fourth character. For something left open it is the opening character, so
  // @[[x,y],[z] reports the outer bracket at 2, because both inner lists are closed. The table
  // keeps a pointer into tooDeep, which must therefore outlive it unchanged.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // The x fills the text parameter of copyItems, which is why every expected message speaks of
    // argument 2.
    const Outcome r = vessory({"call", "faulty.dll", "copyItems", "x", c.list});
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_EQ("", r.out);
    // Looks for a fragment, so the program may print more around the message; the whole error text
    // is shown on failure.
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
}

// @<<FILE is the whole file (line ends, NULs and all); @<FILE keeps its
// first line. A script's source of several lines comes from a file.
TEST(CommandLine, AWholeFileIsOneTextArgument) {
  // 21 counts the NUL and the five characters after it. Without the length the string would end at
  // the NUL, and the test could not tell whether the program cuts a file there.
  const std::string text("line 1\r\nline 2\n\0after", 21);
  const std::string file = tempFile("vessory cli whole.txt", text);
  // The script starts with a // comment on purpose: if its line ends were lost, that comment would
  // swallow both functions, and if only the first line were read, there would be no function f to
  // call. With the file intact, f("ab") calls twice and answers "abab".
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
  // Each limit is tested from both sides: 2147483647 is kept and 2147483648 refused, and likewise
  // -2147483648 and -2147483649. The 23-digit number does not fit 64 bits either, so a conversion
  // through a wider integer must notice its own overflow too. 12x is refused for its form, not its
  // range, and so gets the other message. --show prints the value after the call's result, which
  // proves that it was stored unchanged.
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

}  // namespace
}  // namespace cli_test

// parseFolderCommand: the command kinds, the path and the show command, and
// the scan that tells the two list forms apart.
#include <gtest/gtest.h>

#include <string>

#include "folder_command.h"
#include "folder_command_parse.h"
#include "guarded_text.h"

namespace tolvane {
namespace {

using testing::GuardedText;
using testing::parse;
using testing::shellNames;

TEST(ParseFolderCommand, ReadsKindPathAndShowCommand) {
  struct Case {
    const char* what;
    std::string text;
    FolderCommandKind kind;
    std::string path;
    int show;
  };
  const Case cases[] = {
      {"open", "[ViewFolder(\"C:\\Windows\", 0, 5)]", FolderCommandKind::open, "C:\\Windows", 5},
      {"explore", "[ExploreFolder(\"C:\\x\", 0, 1)]", FolderCommandKind::explore, "C:\\x", 1},
      {"find", "[FindFolder(\"C:\\x\", 0, 3)]", FolderCommandKind::find, "C:\\x", 3},
      {"names in any case", "[viewFOLDER(\"C:\\x\", 0, 3)]", FolderCommandKind::open, "C:\\x", 3},
      {"upper-case find", "[FINDFOLDER(\"C:\\x\", 0, 2)]", FolderCommandKind::find, "C:\\x", 2},
      {"text before the [", "DDE[ViewFolder(\"C:\\x\", 0, 4)]", FolderCommandKind::open, "C:\\x",
       4},
      {"blanks around numbers", "[ViewFolder( \"C:\\x\" ,  0 ,   7 ) ]", FolderCommandKind::open,
       "C:\\x", 7},
      {"empty path", "[ViewFolder(\"\", 0, 1)]", FolderCommandKind::open, "", 1},
      {"unquoted path is no path", "[ViewFolder(C:\\x, 0, 2)]", FolderCommandKind::open, "", 2},
      {"unclosed quote runs to the end", "[ViewFolder(\"C:\\x", FolderCommandKind::open, "C:\\x",
       10},
      {"path keeps blanks and brackets", "[ViewFolder(\"C:\\a (b) [c]\", 0, 3)]",
       FolderCommandKind::open, "C:\\a (b) [c]", 3},
      {"comma inside the path", "[ViewFolder(\"C:\\Smith, 42\", 0, 4)]", FolderCommandKind::open,
       "C:\\Smith, 42", 4},
      {"shell's shared form", "[ViewFolder(\"C:\\x\", :0:0, 3)]", FolderCommandKind::open, "C:\\x",
       3},
      {"no third field", "[ViewFolder(\"C:\\x\", 0)]", FolderCommandKind::open, "C:\\x", 10},
      {"third field without digits", "[ViewFolder(\"C:\\x\", 0, )]", FolderCommandKind::open,
       "C:\\x", 10},
      {"no fields at all", "[ViewFolder]", FolderCommandKind::none, "", 0},
      {"name ends at the first (", "[ViewFolder (\"C:\\x\", 0, 1)]", FolderCommandKind::none, "",
       0},
      {"negative show command", "[ViewFolder(\"C:\\x\", 0, -1)]", FolderCommandKind::open, "C:\\x",
       -1},
      {"show command cut after its digits", "[ViewFolder(\"C:\\x\", 0, 3x9)]",
       FolderCommandKind::open, "C:\\x", 3},
      {"unknown name", "[OpenFolder(\"C:\\x\", 0, 5)]", FolderCommandKind::none, "", 0},
      {"empty name", "[(\"C:\\x\", 0, 5)]", FolderCommandKind::none, "", 0},
      {"no [", "ViewFolder(\"C:\\x\", 0, 5)", FolderCommandKind::none, "", 0},
      {"garbage", "%$#@!\x01\x7f\xff", FolderCommandKind::none, "", 0},
      {"empty text", "", FolderCommandKind::none, "", 0},
  };
  const FolderDdeNames names = shellNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedText text(c.text);
    const FolderCommand command = parse(text.get(), names);
    EXPECT_EQ(c.kind, command.kind);
    EXPECT_EQ(c.path, command.path);
    EXPECT_EQ(c.show, command.show);
    EXPECT_EQ(nullptr, command.idList.get());
  }
}

TEST(ParseFolderCommand, WithAllNamesEmptyATextWithoutBracketIsAnOpenCommand) {
  const FolderDdeNames empty{};
  FolderCommand command = parse("\"C:\\Windows\", 0, 2", empty);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_STREQ("C:\\Windows", command.path);
  EXPECT_EQ(2, command.show);
  command = parse("", empty);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_EQ(10, command.show);
  // A text that names something matches none of the empty names.
  EXPECT_EQ(FolderCommandKind::none, parse("[ViewFolder(\"C:\\x\")]", empty).kind);
}

TEST(ParseFolderCommand, CutsAPathAtWholeCharactersWithin259Bytes) {
  const FolderDdeNames names = shellNames();
  for (size_t length : {258u, 259u, 260u, 300u, 2000u}) {
    SCOPED_TRACE(length);
    const std::string path(length, 'p');
    GuardedText text("[ViewFolder(\"" + path + "\", 0, 1)]");
    const FolderCommand command = parse(text.get(), names);
    EXPECT_EQ(path.substr(0, 259), command.path);
    EXPECT_EQ(1, command.show);
  }
}

TEST(ParseFolderCommand, StopsAtTheGivenLengthWhenTheTextHasNoTerminator) {
  const FolderDdeNames names = shellNames();
  GuardedText text("[ViewFolder(\"C:\\x\", 0, 6", /*terminate=*/false);
  const FolderCommand command = parseFolderCommand(text.get(), text.guard() - text.get(), names);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_STREQ("C:\\x", command.path);
  EXPECT_EQ(6, command.show);
  // Shorter than the block: the text ends at its NUL.
  const char block[] = "[FindFolder(\"C:\\y\")]\0, 0, 4";
  EXPECT_EQ(10, parseFolderCommand(block, sizeof block, names).show);
}

TEST(FolderScan, TellsThePointerFormFromTheSharedForm) {
  struct Case {
    const char* what;
    const char* text;
    bool shared;
    int first;
    int second;
  };
  const Case cases[] = {
      {"one number", "[V(\"p\", 123, 1)]", false, 123, 0},
      {"negative number", "[V(\"p\", -7, 1)]", false, -7, 0},
      {"number cut at a letter", "[V(\"p\", 12x34, 1)]", false, 12, 0},
      {"two numbers, shell style", "[V(\"p\", :456:789, 1)]", true, 456, 789},
      {"two numbers without leading colon", "[V(\"p\", 456:789, 1)]", true, 456, 789},
      {"blanks around the colon", "[V(\"p\", : 5 : 6 , 1)]", true, 5, 6},
      {"one number, no comma after it", "[V(\"p\", 123)]", true, 123, 0},
      {"no comma at all", "[V(\"p\")]", true, 0, 0},
      {"comma in the path is not a field", "[V(\"a,9\", 3, 1)]", false, 3, 0},
      {"no path: commas from the start", "[V(a, 8, 1)]", false, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedText text(c.text);
    const folder_scan::ListField field = folder_scan::listField(text.get());
    EXPECT_EQ(c.shared, field.shared);
    EXPECT_EQ(c.first, field.first);
    EXPECT_EQ(c.second, field.second);
  }
}

}  // namespace
}  // namespace tolvane

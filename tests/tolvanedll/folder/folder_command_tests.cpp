// parseFolderCommand: the command kinds, the path, the two list forms and
// the show command, and texts that are malformed in every way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "folder_command.h"
#include "guarded_text.h"
#include "id_list_builder.h"
#include "shell_blocks.h"

namespace tolvane {
namespace {

using testing::asIdList;
using testing::bytesOf;
using testing::Comctl32Heap;
using testing::GuardedText;
using testing::makeIdList;
using testing::SharedBlocks;

// These tests feed DDE execute texts to parseFolderCommand and compare the kind, path, ID list and
// show command that come back. Most texts sit in a GuardedText, so a read beyond the end faults
// instead of passing unnoticed. The two list forms are tried with real memory: a number followed
// by a comma is an address in this process, while a handle:process pair names a shared block.
// Those tests also check ownership, because an accepted block is taken over and freed, and a
// refused one must stay valid for its holder. Randomly assembled texts then run through the parser
// and through each folder_scan function by itself.
FolderDdeNames shellNames() {
  FolderDdeNames names{};
  lstrcpyA(names.application, "Folders");
  lstrcpyA(names.topic, "AppProperties");
  lstrcpyA(names.openCommand, "ViewFolder");
  lstrcpyA(names.exploreCommand, "ExploreFolder");
  lstrcpyA(names.findCommand, "FindFolder");
  return names;
}

// parseFolderCommand for a NUL-terminated text.
FolderCommand parse(const char* text, const FolderDdeNames& names) {
  return parseFolderCommand(text, std::strlen(text), names);
}

// Both numbers are always passed, and a pattern with a single %u ignores the second. snprintf cuts
// the result at 299 characters, so patterns have to stay short.
std::string format(const char* pattern, unsigned a, unsigned b = 0) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

TEST(ParseFolderCommand, ReadsKindPathAndShowCommand) {
  struct Case {
    const char* what;
    std::string text;
    FolderCommandKind kind;
    std::string path;
    int show;
  };
  // In the comma row, commas between the quotes do not separate fields: after "C:\Smith, 42" come
  // 0 and then 4, so show is 4. Had the inner comma counted, 0 would have been taken for the show
  // command. A known name without a readable third field gives 10, whereas a text whose name is
  // not recognised gives kind none, an empty path and show 0.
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
    // The guarded copy is made anew for each row, so the page after the text catches an overread
    // for every length in the table.
    GuardedText text(c.text);
    const FolderCommand command = parse(text.get(), names);
    EXPECT_EQ(c.kind, command.kind);
    EXPECT_EQ(c.path, command.path);
    EXPECT_EQ(c.show, command.show);
    // The list fields in this table are 0, :0:0, absent or unreadable as numbers, and none of them
    // may produce a list.
    EXPECT_EQ(nullptr, command.idList.get());
  }
}

TEST(ParseFolderCommand, WithAllNamesEmptyATextWithoutBracketIsAnOpenCommand) {
  // Value initialisation leaves all five names as empty strings. A text without a bracket has an
  // empty name too, which equals the open, explore and find names alike; the expected result is
  // open, so that comparison has to win.
  const FolderDdeNames empty{};
  FolderCommand command = parse("\"C:\\Windows\", 0, 2", empty);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_STREQ("C:\\Windows", command.path);
  EXPECT_EQ(2, command.show);
  // Even the empty text counts as an open command here, with the default show command 10 because
  // there is no third field.
  command = parse("", empty);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_EQ(10, command.show);
  // A text that names something matches none of the empty names.
  EXPECT_EQ(FolderCommandKind::none, parse("[ViewFolder(\"C:\\x\")]", empty).kind);
}

TEST(ParseFolderCommand, CutsAPathAtWholeCharactersWithin259Bytes) {
  const FolderDdeNames names = shellNames();
  // The lengths lie on both sides of the limit: 258 and 259 come back whole, while 260, 300 and
  // 2000 are cut to 259, which leaves room for the terminator.
  for (size_t length : {258u, 259u, 260u, 300u, 2000u}) {
    SCOPED_TRACE(length);
    const std::string path(length, 'p');
    GuardedText text("[ViewFolder(\"" + path + "\", 0, 1)]");
    const FolderCommand command = parse(text.get(), names);
    EXPECT_EQ(path.substr(0, 259), command.path);
    // Cutting the path must not move the field scan. The numbers are still looked for after the
    // closing quote in the text, not after the 259th character.
    EXPECT_EQ(1, command.show);
  }
}

TEST(ParseFolderCommand, StopsAtTheGivenLengthWhenTheTextHasNoTerminator) {
  const FolderDdeNames names = shellNames();
  // The digit 6 is the last byte before the guard page, so a number scan that looks for one more
  // character without checking the length faults here.
  GuardedText text("[ViewFolder(\"C:\\x\", 0, 6", /*terminate=*/false);
  const FolderCommand command = parseFolderCommand(text.get(), text.guard() - text.get(), names);
  EXPECT_EQ(FolderCommandKind::open, command.kind);
  EXPECT_STREQ("C:\\x", command.path);
  EXPECT_EQ(6, command.show);
  // Shorter than the block: the text ends at its NUL.
  const char block[] = "[FindFolder(\"C:\\y\")]\0, 0, 4";
  // sizeof counts the bytes behind the embedded NUL as well. If the parser went by the length
  // alone, it would find the 4 there and return it instead of 10.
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
  // A field is in the pointer form only when a single number is followed by another comma: "123,
  // 1" is an address, but "123)" is shared with 0 as the second number. A colon between two
  // numbers makes the field shared, with or without a leading one. When there is no quoted path,
  // the field starts after the first comma of the text, as in "a, 8, 1", which gives 8.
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

TEST(ParseFolderCommand, PointerFormCopiesTheListAtTheAddress) {
  Comctl32Heap heap;
  ASSERT_NE(nullptr, heap.alloc);
  // Two items of 20 and 14 bytes and the two-byte terminator make 36 bytes. The heap block gets
  // exactly that size, which is what lets the parser accept it as a list handed over.
  const std::vector<BYTE> list = makeIdList({20, 14});
  void* block = heap.alloc(static_cast<DWORD>(list.size()));
  ASSERT_NE(nullptr, block);
  std::memcpy(block, list.data(), list.size());
  const std::string text =
      format("[ViewFolder(\"\", %u, 1)]", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)));
  // The block now belongs to the parser, which frees it from comctl32's heap.
  const FolderCommand command = parse(text.c_str(), shellNames());
  ASSERT_NE(nullptr, command.idList.get());
  // Only the pointer values are compared, since the original block is already freed. The copy had
  // to exist before that free, so the two addresses cannot be the same.
  EXPECT_NE(block, static_cast<void*>(command.idList.get()));
  EXPECT_EQ(list, bytesOf(command.idList.get(), list.size()));
  EXPECT_EQ("", std::string(command.path));
}

TEST(ParseFolderCommand, PointerFormRefusesAnAddressThatIsNotReadable) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  auto* pages = static_cast<BYTE*>(
      ::VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, pages);
  // VirtualProtect fails when it has nowhere to store the old protection, so the variable is
  // needed although its value is not used.
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
  // An item whose count leads past the readable page.
  BYTE* runsOff = pages + info.dwPageSize - 4;
  // The count is a little-endian word, so 4, 0 means an item of four bytes. It ends exactly at the
  // page boundary, and the next count would have to be read from the no-access page.
  runsOff[0] = 4;
  runsOff[1] = 0;
  struct Case {
    const char* what;
    UINT_PTR address;
  };
  // The rows fail at different moments: the first at the very first byte, the second only after
  // one valid item. A check of the start address alone would therefore miss the second. The last
  // address is written into the text as 4294967280.
  const Case cases[] = {
      {"a no-access page", reinterpret_cast<UINT_PTR>(pages + info.dwPageSize)},
      {"a list running into a no-access page", reinterpret_cast<UINT_PTR>(runsOff)},
      {"the first page of the address space", 16},
      {"the top of the address space", 0xFFFFFFF0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        format("[ViewFolder(\"C:\\x\", %u, 1)]", static_cast<unsigned>(c.address));
    const FolderCommand command = parse(text.c_str(), shellNames());
    EXPECT_EQ(nullptr, command.idList.get());
    // A refused list does not spoil the rest of the command; the path is still delivered.
    EXPECT_STREQ("C:\\x", command.path);
  }
  ::VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ParseFolderCommand, ListFormsTakeOnlyABlockMadeForTheListAlone) {
  // What the host holds that a command may name: a heap block longer than
  // the list at its start, the middle of a list block, and a section of
  // its own whose leading word is not the list's size. None is a list
  // handed over: nothing is freed or closed. The section's view holds a
  // whole list, which is shown; the heap blocks give no list.
  Comctl32Heap heap;
  ASSERT_NE(nullptr, heap.alloc);
  const std::vector<BYTE> list = makeIdList({20, 14});
  void* longer = heap.alloc(static_cast<DWORD>(list.size() + 64));
  ASSERT_NE(nullptr, longer);
  std::memcpy(longer, list.data(), list.size());
  void* outer = heap.alloc(static_cast<DWORD>(list.size() + 20));
  ASSERT_NE(nullptr, outer);
  std::memcpy(static_cast<BYTE*>(outer) + 20, makeIdList({14}).data(), 16);
  const HANDLE section =
      ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(nullptr, section);
  if (void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) {
    std::memcpy(static_cast<BYTE*>(view) + sizeof(DWORD), list.data(), list.size());
    ::UnmapViewOfFile(view);
  }
  const unsigned self = ::GetCurrentProcessId();
  auto n = [](const void* p) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p)); };
  struct Case {
    const char* what;
    std::string text;
    bool listShown;
  };
  const Case cases[] = {
      {"a heap block longer than its list", format("[ViewFolder(\"\", %u, 1)]", n(longer)), false},
      {"a list inside a heap block",
       format("[ViewFolder(\"\", %u, 1)]", n(static_cast<BYTE*>(outer) + 20)), false},
      {"a section of the host's", format("[ViewFolder(\"\", :%u:%u, 1)]", n(section), self), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FolderCommand command = parse(c.text.c_str(), shellNames());
    EXPECT_EQ(c.listShown, command.idList.get() != nullptr);
    if (command.idList) {
      EXPECT_EQ(list, bytesOf(command.idList.get(), list.size()));
    }
  }
  EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, longer)) << "the longer block was freed";
  EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, outer)) << "the outer block was freed";
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(section, &flags)) << "the host's section was closed";
  ::HeapFree(::GetProcessHeap(), 0, longer);
  ::HeapFree(::GetProcessHeap(), 0, outer);
  ::CloseHandle(section);
}

TEST(ParseFolderCommand, SharedFormCopiesTheListAndFreesTheBlock) {
  SharedBlocks shared;
  const DWORD self = ::GetCurrentProcessId();
  const std::vector<BYTE> list = makeIdList({20, 14});
  // The block is allocated for this process, and the same process id goes into the text after the
  // handle. The parser needs both to map the block.
  const HANDLE block = shared.alloc(list.data(), static_cast<DWORD>(list.size()), self);
  ASSERT_NE(nullptr, block);
  const std::string text = format("[ExploreFolder(\"\", :%u:%u, 3)]",
                                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)), self);
  const FolderCommand command = parse(text.c_str(), shellNames());
  EXPECT_EQ(FolderCommandKind::explore, command.kind);
  ASSERT_NE(nullptr, command.idList.get());
  EXPECT_EQ(list, bytesOf(command.idList.get(), list.size()));
  EXPECT_EQ(3, command.show);
  DWORD flags = 0;
  // Parsing consumes the block, so the handle must be invalid afterwards and the test must not
  // free it again.
  EXPECT_FALSE(::GetHandleInformation(block, &flags)) << "the shared block was not freed";
}

TEST(ParseFolderCommand, SharedFormWithOneNumberNamesProcessZero) {
  SharedBlocks shared;
  const DWORD self = ::GetCurrentProcessId();
  const std::vector<BYTE> list = makeIdList({6});
  const HANDLE block = shared.alloc(list.data(), static_cast<DWORD>(list.size()), self);
  ASSERT_NE(nullptr, block);
  // No comma follows the number, so the field is read as the shared form with 0 as its process.
  const std::string text = format("[ViewFolder(\"C:\\x\", %u)]",
                                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)));
  const FolderCommand command = parse(text.c_str(), shellNames());
  // Process 0 owns no block: nothing is mapped, and the block stays the caller's.
  EXPECT_EQ(nullptr, command.idList.get());
  EXPECT_STREQ("C:\\x", command.path);
  EXPECT_EQ(10, command.show);
  // A successful free proves that the parser did not release the block, and also cleans it up.
  EXPECT_TRUE(shared.free(block, self));
}

TEST(ParseFolderCommand, SharedFormLeavesAHandleThatIsNoSharedBlockOpen) {
  // An event is a valid handle that cannot be mapped as a section. The parser must find that out
  // before it closes anything.
  const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  const std::string text =
      format("[ViewFolder(\"\", :%u:%u, 1)]",
             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(event)), ::GetCurrentProcessId());
  const FolderCommand command = parse(text.c_str(), shellNames());
  EXPECT_EQ(nullptr, command.idList.get());
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(event, &flags)) << "an unrelated handle was closed";
  ::CloseHandle(event);
}

TEST(ParseFolderCommand, SharedFormRefusesAListThatDoesNotEndInsideTheBlock) {
  SharedBlocks shared;
  const DWORD self = ::GetCurrentProcessId();
  // 4-byte items fill the block's one page to its last byte, without terminator.
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  // The DWORD in front of the data takes the first four bytes of the page. With 4096-byte pages,
  // 4092 bytes remain, which is 1023 items of four bytes.
  std::vector<BYTE> items(info.dwPageSize - sizeof(DWORD));
  // Setting the low byte of each count is enough, as the vector starts zeroed. With no count of 0
  // anywhere, only the block's size can stop the walk.
  for (size_t i = 0; i < items.size(); i += 4) items[i] = 4;
  const HANDLE block = shared.alloc(items.data(), static_cast<DWORD>(items.size()), self);
  ASSERT_NE(nullptr, block);
  const std::string text = format("[ViewFolder(\"\", :%u:%u, 1)]",
                                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)), self);
  const FolderCommand command = parse(text.c_str(), shellNames());
  EXPECT_EQ(nullptr, command.idList.get());
}

// A shared block's list is looked at within its first mebibyte only: a list
// of that size is taken whole, a longer one (its terminator past the
// mebibyte) is not.
TEST(ParseFolderCommand, SharedFormTakesAListOfAMebibyteAtMost) {
  constexpr size_t kMebibyte = 1 << 20;
  SharedBlocks shared;
  const DWORD self = ::GetCurrentProcessId();
  for (const size_t total : {kMebibyte, kMebibyte + 2, kMebibyte + kMebibyte / 4}) {
    SCOPED_TRACE("a list of " + std::to_string(total) + " bytes");
    // Items of 60 000 bytes and one of the rest, then the terminator.
    std::vector<BYTE> list;
    for (size_t left = total - 2; left > 0;) {
      const size_t item = left >= 60000 + 2 ? 60000 : left;
      list.push_back(static_cast<BYTE>(item & 0xFF));
      list.push_back(static_cast<BYTE>(item >> 8));
      list.resize(list.size() + item - 2, 0x41);
      left -= item;
    }
    list.push_back(0);
    list.push_back(0);
    ASSERT_EQ(total, list.size());
    const HANDLE block = shared.alloc(list.data(), static_cast<DWORD>(list.size()), self);
    ASSERT_NE(nullptr, block);
    const std::string text = format("[ViewFolder(\"\", :%u:%u, 1)]",
                                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)), self);
    const FolderCommand command = parse(text.c_str(), shellNames());
    if (total <= kMebibyte) {
      ASSERT_NE(nullptr, command.idList.get());
      EXPECT_EQ(list, bytesOf(command.idList.get(), list.size()));
    } else {
      EXPECT_EQ(nullptr, command.idList.get());
      EXPECT_TRUE(shared.free(block, self))
          << "a block whose list was not taken stays the caller's";
    }
  }
}

// Random texts made of the characters and numbers that the scans look for.
// Every number is small or negative, so that as an address it names memory
// that is never mapped and as a handle it names no shared block.
std::string randomCommandText(std::mt19937& random) {
  // Quotes, commas and colons are listed more than once so that they are drawn more often, which
  // gives more texts with several fields.
  static const char* const pieces[] = {"[",     "]",    "(",          ")",          "\"",
                                       "\"",    ",",    ",",          ",",          ":",
                                       ":",     " ",    "ViewFolder", "FindFolder", "exploreFOLDER",
                                       "C:\\",  "\x81", "\xe4",       "\xff",       "\x01",
                                       "x",     "%",    "0",          "1",          "7",
                                       "65535", "-5",   "-",          "+",          "+-",
                                       "13"};
  const size_t count = random() % 40;
  // Half of the texts begin with a valid command name, so that they get past the name check and
  // reach the path and number scans.
  std::string text = (random() % 2) ? "[ViewFolder(" : "";
  bool lastWasNumber = false;
  for (size_t i = 0; i < count; ++i) {
    std::string piece = pieces[random() % std::size(pieces)];
    // Signs count as numbers too, because "-" followed by "13" would join up. Without the blank,
    // "65535" and "13" would become 6553513, which might be a mapped address.
    const bool number = piece.find_first_of("0123456789+-") != std::string::npos;
    // Two number pieces side by side would make one long number.
    if (number && lastWasNumber) text += ' ';
    text += piece;
    lastWasNumber = number;
  }
  return text;
}

TEST(ParseFolderCommand, MalformedTextsNeverReadPastTheirEnd) {
  // The fixed seed yields the same 3000 texts in every run, so a failing sample can be reproduced.
  std::mt19937 random(20260101);
  const FolderDdeNames names = shellNames();
  for (int round = 0; round < 3000; ++round) {
    const std::string sample = randomCommandText(random);
    SCOPED_TRACE(sample);
    {
      GuardedText text(sample);
      const FolderCommand command = parse(text.get(), names);
      // The path must be terminated inside its array whatever the text. ASSERT ends the test at
      // the first bad sample instead of reporting thousands.
      ASSERT_LT(std::strlen(command.path), sizeof command.path);
      if (command.kind == FolderCommandKind::none) {
        ASSERT_EQ(0, command.show);
      }
    }
    {
      GuardedText text(sample, /*terminate=*/false);
      // The result is not looked at: the check is that no byte at or after sample.size() is
      // touched, since that would fault.
      parseFolderCommand(text.get(), sample.size(), names);
    }
    // The scans themselves, each on a copy that ends at a no-access page.
    {
      GuardedText text(sample);
      // The scans take no length and rely on the NUL, so they only get terminated copies.
      folder_scan::kind(text.get(), names);
    }
    {
      GuardedText text(sample);
      char path[kFixedTextBytes];
      folder_scan::path(text.get(), path);
    }
    {
      GuardedText text(sample);
      folder_scan::listField(text.get());
    }
    {
      GuardedText text(sample);
      folder_scan::show(text.get());
    }
  }
}

}  // namespace
}  // namespace tolvane

// parseFolderCommand's two forms of an item ID list: the pointer form's
// address in comctl32's shared heap, the shell's shared-memory blocks, and
// what else of the host's a command may name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "folder_command.h"
#include "folder_command_parse.h"
#include "id_list_builder.h"
#include "shell_blocks.h"

namespace tolvane {
namespace {

using testing::bytesOf;
using testing::Comctl32Heap;
using testing::makeIdList;
using testing::parse;
using testing::SharedBlocks;
using testing::shellNames;

std::string format(const char* pattern, unsigned a, unsigned b = 0) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

TEST(ParseFolderCommand, PointerFormCopiesTheListAtTheAddress) {
  Comctl32Heap heap;
  ASSERT_NE(nullptr, heap.alloc);
  const std::vector<BYTE> list = makeIdList({20, 14});
  void* block = heap.alloc(static_cast<DWORD>(list.size()));
  ASSERT_NE(nullptr, block);
  std::memcpy(block, list.data(), list.size());
  const std::string text =
      format("[ViewFolder(\"\", %u, 1)]", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)));
  // The block now belongs to the parser, which frees it from comctl32's heap.
  const FolderCommand command = parse(text.c_str(), shellNames());
  ASSERT_NE(nullptr, command.idList.get());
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
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
  // An item whose count leads past the readable page.
  BYTE* runsOff = pages + info.dwPageSize - 4;
  runsOff[0] = 4;
  runsOff[1] = 0;
  struct Case {
    const char* what;
    UINT_PTR address;
  };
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
  EXPECT_FALSE(::GetHandleInformation(block, &flags)) << "the shared block was not freed";
}

TEST(ParseFolderCommand, SharedFormWithOneNumberNamesProcessZero) {
  SharedBlocks shared;
  const DWORD self = ::GetCurrentProcessId();
  const std::vector<BYTE> list = makeIdList({6});
  const HANDLE block = shared.alloc(list.data(), static_cast<DWORD>(list.size()), self);
  ASSERT_NE(nullptr, block);
  const std::string text = format("[ViewFolder(\"C:\\x\", %u)]",
                                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block)));
  const FolderCommand command = parse(text.c_str(), shellNames());
  // Process 0 owns no block: nothing is mapped, and the block stays the caller's.
  EXPECT_EQ(nullptr, command.idList.get());
  EXPECT_STREQ("C:\\x", command.path);
  EXPECT_EQ(10, command.show);
  EXPECT_TRUE(shared.free(block, self));
}

TEST(ParseFolderCommand, SharedFormLeavesAHandleThatIsNoSharedBlockOpen) {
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
  std::vector<BYTE> items(info.dwPageSize - sizeof(DWORD));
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

}  // namespace
}  // namespace tolvane

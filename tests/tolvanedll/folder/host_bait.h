// What a hostile peer's commands name of the host.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dde_test_texts.h"
#include "id_list_builder.h"
#include "shell_blocks.h"

namespace tolvane::testing {

// What a hostile peer's commands name: blocks and handles of this process
// that none of its commands may free or close. The pointer form frees the
// block at its address and the shared form the section it names, so the
// commands name a large block of comctl32's heap holding a list, a section
// of the host's own holding a list, a section the shell made for a list,
// and an event.
class HostBait {
 public:
  const std::vector<BYTE> list = makeIdList({20, 14});

  HostBait() {
    // Too large for the heap's free lists: once freed, it is gone and
    // cannot come back as another allocation of the same place.
    constexpr DWORD kLargeBlock = 1 << 20;
    block_ = heap_.alloc ? heap_.alloc(kLargeBlock) : nullptr;
    if (block_) std::memcpy(block_, list.data(), list.size());
    // The host's section: a size word that is not the list's, then the list.
    hostSection_ =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (hostSection_) {
      if (void* view = ::MapViewOfFile(hostSection_, FILE_MAP_WRITE, 0, 0, 0)) {
        const DWORD notTheListsSize = 4096;
        std::memcpy(view, &notTheListsSize, sizeof notTheListsSize);
        std::memcpy(static_cast<BYTE*>(view) + sizeof(DWORD), list.data(), list.size());
        ::UnmapViewOfFile(view);
      }
    }
    if (shared_.alloc) {
      shellSection_ = shared_.alloc(list.data(), static_cast<DWORD>(list.size()), self_);
    }
    event_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~HostBait() {
    if (::HeapValidate(::GetProcessHeap(), 0, block_)) ::HeapFree(::GetProcessHeap(), 0, block_);
    DWORD flags = 0;
    if (::GetHandleInformation(shellSection_, &flags)) shared_.free(shellSection_, self_);
    for (HANDLE handle : {hostSection_, event_}) {
      if (::GetHandleInformation(handle, &flags)) ::CloseHandle(handle);
    }
  }
  HostBait(const HostBait&) = delete;
  HostBait& operator=(const HostBait&) = delete;

  bool ready() const { return block_ && hostSection_ && shellSection_ && event_; }

  // Open commands naming the bait; the shell's section only with
  // `shellSection` (a command of a live conversation's client frees it: it
  // is what the shell hands over).
  std::vector<std::string> commands(bool shellSection) const {
    std::vector<std::string> texts = {"[ViewFolder(\"\", " + number(block_) + ", 1)]",
                                      sharedForm(hostSection_), sharedForm(event_)};
    if (shellSection) texts.push_back(sharedForm(shellSection_));
    return texts;
  }

  // Every block and handle as it was; the shell's section only with `shellSection`.
  void expectIntact(bool shellSection) const {
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, block_)) << "our heap block was freed";
    if (::HeapValidate(::GetProcessHeap(), 0, block_)) {
      EXPECT_EQ(list, tolvane::testing::bytesOf(static_cast<LPCITEMIDLIST>(block_), list.size()));
    }
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(hostSection_, &flags)) << "our section was closed";
    EXPECT_TRUE(::GetHandleInformation(event_, &flags)) << "our event was closed";
    if (!shellSection) return;
    EXPECT_TRUE(::GetHandleInformation(shellSection_, &flags)) << "the shell's section was closed";
    if (void* view = shared_.lock(shellSection_, self_)) {
      EXPECT_EQ(list, tolvane::testing::bytesOf(static_cast<LPCITEMIDLIST>(view), list.size()));
      shared_.unlock(view);
    }
  }

 private:
  std::string sharedForm(HANDLE handle) const {
    return "[ViewFolder(\"\", :" + number(handle) + ":" + std::to_string(self_) + ", 1)]";
  }

  const DWORD self_ = ::GetCurrentProcessId();
  tolvane::testing::Comctl32Heap heap_;
  tolvane::testing::SharedBlocks shared_;
  void* block_ = nullptr;
  HANDLE hostSection_ = nullptr;
  HANDLE shellSection_ = nullptr;
  HANDLE event_ = nullptr;
};

}  // namespace tolvane::testing

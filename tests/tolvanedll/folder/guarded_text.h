// Texts placed at the very end of a readable page that is followed by a
// PAGE_NOACCESS page, so that reading one byte past them faults at once.
#pragma once

#include <windows.h>

#include <cstring>
#include <string_view>

namespace tolvane::testing {

class GuardedText {
 public:
  // With terminate, the text's NUL is the last readable byte; without, the
  // text's last character is.
  explicit GuardedText(std::string_view text, bool terminate = true) noexcept {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(
        ::VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    ::VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
    const size_t size = text.size() + (terminate ? 1 : 0);
    text_ = base_ + page_ - size;
    std::memcpy(text_, text.data(), text.size());
    if (terminate) text_[text.size()] = '\0';
  }
  ~GuardedText() { ::VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  char* get() const noexcept { return text_; }
  // The first byte that must never be read.
  const char* guard() const noexcept { return base_ + page_; }

 private:
  DWORD page_ = 0;
  char* base_ = nullptr;
  char* text_ = nullptr;
};

}  // namespace tolvane::testing

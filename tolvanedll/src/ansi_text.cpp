// UTF-16 texts from the control in the ANSI code page, cut at whole
// characters to fit the library's fixed buffers.
#include "ansi_text.h"

#include <vector>

namespace tolvane {

AnsiText toAnsiText(const wchar_t* wide) noexcept {
  AnsiText out{};
  const int room = static_cast<int>(sizeof out.text) - 1;
  // WideCharToMultiByte fails outright on a buffer that is too small, so
  // a long text is converted whole and then cut.
  if (::WideCharToMultiByte(CP_ACP, 0, wide, -1, out.text, room + 1, nullptr, nullptr) > 0) {
    return out;
  }
  const int need = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return out;
  try {
    std::vector<char> whole(static_cast<size_t>(need));
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, whole.data(), need, nullptr, nullptr);
    int cut = 0;
    while (cut < room) {
      const char* next = ::CharNextA(whole.data() + cut);
      const int step = static_cast<int>(next - (whole.data() + cut));
      if (step == 0 || cut + step > room) break;
      cut += step;
    }
    ::CopyMemory(out.text, whole.data(), static_cast<size_t>(cut));
    out.text[cut] = '\0';
  } catch (...) {
    out.text[0] = '\0';
  }
  return out;
}

}  // namespace tolvane

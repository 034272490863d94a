// Standard output of vessory.exe: bytes unchanged, or cp1252 and CRs made
// readable for a UTF-8 terminal.
#include "output.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace vessory_cli {

namespace {

// Code page 1252's bytes 0x80 to 0x9F; 0 marks the five it leaves undefined.
constexpr std::uint16_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

OutputForm defaultOutputForm() {
  // Wine gives a Unix terminal on standard output the type of a console.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR
             ? OutputForm::terminal
             : OutputForm::bytes;
}

std::string terminalText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' || b == '\n') {
      // CR, LF, CR LF and LF CR (a ctime text's LF before sablewick's CR)
      // are each one line break.
      out += '\n';
      const char pair = b == '\r' ? '\n' : '\r';
      if (i + 1 < bytes.size() && bytes[i + 1] == pair) ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b < 0xA0) {
      const std::uint16_t c = kHigh1252[b - 0x80];
      appendUtf8(out, c ? c : 0xFFFD);
    } else {
      appendUtf8(out, b);
    }
  }
  return out;
}

void emit(OutputForm form, std::string_view text) {
  if (form == OutputForm::bytes) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  const std::string readable = terminalText(text);
  // A console takes characters, not bytes: given bytes it would read them in
  // its own code page (Wine's console for a Unix terminal reads 437).
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!readable.empty() && GetConsoleMode(out, &mode)) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, readable.data(),
                                      static_cast<int>(readable.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, readable.data(), static_cast<int>(readable.size()), wide.data(),
                        n);
    std::fflush(stdout);
    DWORD written = 0;
    if (WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  std::fwrite(readable.data(), 1, readable.size(), stdout);
}

}  // namespace vessory_cli

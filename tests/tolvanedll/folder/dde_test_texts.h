// The texts of the folder DDE tests: the names the browser window is set
// up to answer, the recording double's option texts, and what commands and
// the peer's command lines are made of.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::testing {

constexpr const char* kApplication = "TolvaneTestFolders";
constexpr const char* kTopic = "TolvaneTestTopic";
constexpr const char* kEmptyOptions = "|empty,empty,empty,empty)";
constexpr const char* kNullOptions = "|null,null,null,null)";

// UTF-16 of an ANSI text.
inline std::wstring wide(const std::string& text) {
  std::wstring result(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      result.data(), static_cast<int>(result.size()));
  result.resize(n > 0 ? n : 0);
  return result;
}

inline std::string hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char digits[3];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

inline std::string number(const void* p) {
  return std::to_string(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p)));
}

// A command text quoted for the peer's command line.
inline std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"') result += '\\';
    result += c;
  }
  return result + "\"";
}

}  // namespace tolvane::testing

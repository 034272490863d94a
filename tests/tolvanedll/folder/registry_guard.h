// Puts a key of the classes back as it was: its default value if the key
// existed, or no key (from the first part of its path that was missing).
// The keys are the user's classes (userClassesRoot: HKCU\Software\Classes on
// Windows, which needs no administrator; HKEY_CLASSES_ROOT under Wine).
// Tests that write the keys run in a Wine prefix of their own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "vessory/platform.h"

namespace tolvane::testing {

class RegistryGuard {
 public:
  explicit RegistryGuard(std::string path) : path_(std::move(path)) {
    // The first missing part of the path, if any.
    for (size_t end = path_.find('\\');; end = path_.find('\\', end + 1)) {
      const std::string part = path_.substr(0, end);
      HKEY key = nullptr;
      if (::RegOpenKeyExA(vessory::testing::userClassesRoot(), part.c_str(), 0, KEY_READ, &key) !=
          ERROR_SUCCESS) {
        firstMissing_ = part;
        return;
      }
      if (part == path_) {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
          std::vector<BYTE> data(size);
          ::RegQueryValueExA(key, nullptr, nullptr, &type, data.data(), &size);
          defaultValue_ = std::make_pair(type, data);
        }
        ::RegCloseKey(key);
        return;
      }
      ::RegCloseKey(key);
      if (end == std::string::npos) return;
    }
  }
  ~RegistryGuard() {
    if (firstMissing_) {
      ::RegDeleteTreeA(vessory::testing::userClassesRoot(), firstMissing_->c_str());
      ::RegDeleteKeyA(vessory::testing::userClassesRoot(), firstMissing_->c_str());
      return;
    }
    HKEY key = nullptr;
    if (::RegCreateKeyExA(vessory::testing::userClassesRoot(), path_.c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    if (defaultValue_) {
      ::RegSetValueExA(key, nullptr, 0, defaultValue_->first, defaultValue_->second.data(),
                       static_cast<DWORD>(defaultValue_->second.size()));
    } else {
      ::RegDeleteValueA(key, nullptr);
    }
    ::RegCloseKey(key);
  }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  std::string path_;
  std::optional<std::string> firstMissing_;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> defaultValue_;
};

// Sets the default value of the key (made if missing); REG_SZ with its terminator.
inline bool setDefaultValue(const char* path, const std::string& value, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(vessory::testing::userClassesRoot(), path, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD size = static_cast<DWORD>(value.size() + (type == REG_SZ ? 1 : 0));
  const bool ok =
      ::RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.data()), size) ==
      ERROR_SUCCESS;
  ::RegCloseKey(key);
  return ok;
}

// Makes the key exist without a default value.
inline bool clearDefaultValue(const char* path) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(vessory::testing::userClassesRoot(), path, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG status = ::RegDeleteValueA(key, nullptr);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

inline bool deleteKey(const char* path) {
  const LONG status = ::RegDeleteTreeA(vessory::testing::userClassesRoot(), path);
  ::RegDeleteKeyA(vessory::testing::userClassesRoot(), path);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace tolvane::testing

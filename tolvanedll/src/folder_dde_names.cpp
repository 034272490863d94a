// The shell's folder DDE names, read from the default values of five keys
// under HKEY_CLASSES_ROOT.
#include "folder_dde_names.h"

#include <windows.h>

#include <cstring>

#include "owners/kernel.h"

namespace tolvane {

FolderDdeNames folderDdeNames = {};

namespace {

enum class KeyOpen { opened, missing };

// Opens the key and reads its default value (of any type) into value,
// always NUL-terminated. Returns missing when the key cannot be opened;
// *read tells whether the value could be read.
KeyOpen readDefaultValue(const char* path, char (&value)[kFixedTextBytes], bool* read) noexcept {
  *read = false;
  owners::UniqueHkey key;
  if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return KeyOpen::missing;
  }
  DWORD size = sizeof value;
  if (::RegQueryValueExA(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                         &size) != ERROR_SUCCESS) {
    return KeyOpen::opened;
  }
  // A value need not bring its own terminator (a binary value, or a text
  // that fills the buffer): end it inside the buffer.
  value[size < sizeof value ? size : sizeof value - 1] = '\0';
  *read = true;
  return KeyOpen::opened;
}

// The command name in a ddeexec value: after the first "[" up to the next "(".
void takeCommandName(const char* value, char (&name)[kFixedTextBytes]) noexcept {
  const char* start = std::strchr(value, '[');
  if (!start) {
    name[0] = '\0';
    return;
  }
  ++start;
  const char* end = std::strchr(start, '(');
  const size_t n = end ? static_cast<size_t>(end - start) : std::strlen(start);
  std::memcpy(name, start, n);  // n < kFixedTextBytes: the value is shorter than its buffer
  name[n] = '\0';
}

}  // namespace

int readFolderDdeNames() noexcept {
  struct WholeValue {
    const char* key;
    char* name;
  };
  const WholeValue wholeValues[] = {
      {"Folder\\shell\\open\\ddeexec\\application", folderDdeNames.application},
      {"Folder\\shell\\open\\ddeexec\\topic", folderDdeNames.topic},
  };
  for (const WholeValue& entry : wholeValues) {
    char value[kFixedTextBytes];
    bool read = false;
    if (readDefaultValue(entry.key, value, &read) == KeyOpen::missing) return 0;
    if (read) std::memcpy(entry.name, value, std::strlen(value) + 1);
  }

  struct CommandValue {
    const char* key;
    char (&name)[kFixedTextBytes];
  };
  const CommandValue commandValues[] = {
      {"Folder\\shell\\open\\ddeexec", folderDdeNames.openCommand},
      {"Folder\\shell\\explore\\ddeexec", folderDdeNames.exploreCommand},
      {"Directory\\shell\\find\\ddeexec", folderDdeNames.findCommand},
  };
  for (const CommandValue& entry : commandValues) {
    char value[kFixedTextBytes];
    bool read = false;
    if (readDefaultValue(entry.key, value, &read) == KeyOpen::missing || !read) return 0;
    takeCommandName(value, entry.name);
  }
  return 1;
}

}  // namespace tolvane

// parseFolderCommand as the tests call it: with the names the shell
// registers for its folder requests, on a NUL-terminated text.
#pragma once

#include <windows.h>

#include <cstring>

#include "folder_command.h"

namespace tolvane::testing {

inline FolderDdeNames shellNames() {
  FolderDdeNames names{};
  lstrcpyA(names.application, "Folders");
  lstrcpyA(names.topic, "AppProperties");
  lstrcpyA(names.openCommand, "ViewFolder");
  lstrcpyA(names.exploreCommand, "ExploreFolder");
  lstrcpyA(names.findCommand, "FindFolder");
  return names;
}

// parseFolderCommand for a NUL-terminated text.
inline FolderCommand parse(const char* text, const FolderDdeNames& names) {
  return parseFolderCommand(text, std::strlen(text), names);
}

}  // namespace tolvane::testing

// The process-wide names of the shell's folder DDE commands, read from the
// registry at every browser setup and matched by the folder requests.
#pragma once

#include "fixed_text.h"

namespace tolvane {

struct FolderDdeNames {
  char application[kFixedTextBytes];     // Folder\shell\open\ddeexec\application
  char topic[kFixedTextBytes];           // Folder\shell\open\ddeexec\topic
  char openCommand[kFixedTextBytes];     // command name in Folder\shell\open\ddeexec
  char exploreCommand[kFixedTextBytes];  // command name in Folder\shell\explore\ddeexec
  char findCommand[kFixedTextBytes];     // command name in Directory\shell\find\ddeexec
};

// All empty when the library is loaded.
extern FolderDdeNames folderDdeNames;

// Refreshes folderDdeNames from HKEY_CLASSES_ROOT; 1 when all five were read.
int readFolderDdeNames() noexcept;

}  // namespace tolvane

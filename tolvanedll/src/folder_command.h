// The command text of a shell folder request, [NAME("PATH", LIST, SHOW)]:
// which of the three folder commands it names, the folder's path, a copy of
// its item ID list and the show command.
#pragma once

#include <windows.h>

#include "folder_dde_names.h"
#include "id_list.h"

namespace tolvane {

enum class FolderCommandKind : int { none = 0, open = 1, explore = 2, find = 3 };

struct FolderCommand {
  FolderCommandKind kind = FolderCommandKind::none;
  char path[kFixedTextBytes] = {};  // file system path, at most 259 bytes; may be empty
  UniqueIdList idList;              // copy of the folder's list in shell-allocator memory, or null
  int show = 0;                     // SW_ value; SW_SHOWDEFAULT (10) when the text gives none
};

// Parses a command text that ends at its first NUL or after `length` bytes,
// whichever comes first (a command block need not hold a terminator),
// against the command names. A text naming none of them gives kind none,
// an empty path, no list and show 0. Takes over the list named by the text:
// the pointer form's block is freed from comctl32's heap (only a block of
// that allocator's heap of exactly the list's size is taken: any other
// address gives no list and is left alone), the shared-memory form's block
// is unmapped and freed (its list is taken when it ends inside the view;
// the block is freed only when the shell made it for that list: any other
// section is left open).
FolderCommand parseFolderCommand(const char* text, size_t length,
                                 const FolderDdeNames& names = folderDdeNames) noexcept;

// The scans behind parseFolderCommand. Each works on a writable copy of the
// text (it cuts the copy where a field ends) and reads nothing past its NUL.
namespace folder_scan {

// The list field: one number (an address in this process) or two (a shared
// memory handle and the id of the process that owns it).
struct ListField {
  bool shared = false;  // two numbers, or one not followed by a comma
  int first = 0;        // the address, or the shared memory handle
  int second = 0;       // the process id of the shared form
};

FolderCommandKind kind(char* text, const FolderDdeNames& names) noexcept;
void path(char* text, char (&path)[kFixedTextBytes]) noexcept;
ListField listField(char* text) noexcept;
int show(char* text) noexcept;

}  // namespace folder_scan

}  // namespace tolvane

// Stand-ins for the folder request code until it joins the library. Each
// group is compiled only while its own file is missing (CMakeLists.txt sets
// the switches); weak symbols do not resolve across objects in this PE
// toolchain, so the choice is made at configure time.
#include <windows.h>

#include "folder_dde.h"
#include "folder_dde_names.h"
#include "id_list.h"

namespace tolvane {

#if !TOLVANE_HAVE_FOLDER_DDE_NAMES
FolderDdeNames folderDdeNames{};
int readFolderDdeNames() noexcept { return 0; }
#endif
#if !TOLVANE_HAVE_FOLDER_DDE
LRESULT onDdeInitiate(BrowserHost&, WPARAM, LPARAM) noexcept { return 0; }
LRESULT onDdeTerminate(BrowserHost&, WPARAM, LPARAM) noexcept { return 0; }
LRESULT onDdeExecute(BrowserHost&, WPARAM, LPARAM) noexcept { return 0; }
#endif
#if !TOLVANE_HAVE_ID_LIST
UINT idListSize(LPCITEMIDLIST list) noexcept {
  if (!list) return 0;
  UINT size = 0;
  const BYTE* item = reinterpret_cast<const BYTE*>(list);
  for (USHORT count; (count = *reinterpret_cast<const USHORT*>(item + size)) != 0;) size += count;
  return size + 2;
}

LPITEMIDLIST copyIdList(LPCITEMIDLIST list) noexcept {
  if (!list) return nullptr;
  const UINT size = idListSize(list);
  auto* copy = static_cast<LPITEMIDLIST>(::CoTaskMemAlloc(size));
  if (copy) ::CopyMemory(copy, list, size);
  return copy;
}

void freeIdList(LPITEMIDLIST list) noexcept { ::CoTaskMemFree(list); }
#endif

}  // namespace tolvane

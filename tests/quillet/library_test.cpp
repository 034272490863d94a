// What the host sees of quillet.dll before it calls anything: the
// procedures its descriptor lists, the version resource and the COM server
// entry points (the descriptor's bytes and the export table are checked with
// the other libraries' in the host's tests).
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "owners/kernel.h"
#include "quillet_fixture.h"

using quillet_test::quillet;

namespace {

// Rows are matched by position, so the order of the descriptor's list is checked along with its
// letters, names and captions.
TEST(QuilletLibrary, ProcinfoListsEveryProcedureWithItsLettersAndCaption) {
  struct Want {
    const char* letters;
    const char* name;
    const char* caption;
  };
  const Want want[] = {{"SSSSL", "callscript", "Test Script"},
                       {"IS", "shellexplore", "Explore"},
                       {"IS", "shellprint", "Print"},
                       {"I", "shellabout", "About"},
                       {"SS", "resolveshortcutverb", "Resolve Shortcut"}};
  const auto& procedures = quillet().procedures();
  // This has to stop the test on a mismatch: the loop runs to the library's count, and a sixth
  // procedure would index past the five rows.
  ASSERT_EQ(std::size(want), procedures.size());
  for (std::size_t i = 0; i < procedures.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(want[i].letters, procedures[i].letters);
    EXPECT_EQ(want[i].name, procedures[i].name);
    EXPECT_EQ(want[i].caption, procedures[i].caption);
  }
}

// Each entry point is looked up by name and called through a typed pointer, so the test must end
// at the ASSERT if one is missing, before a null pointer is called.
TEST(QuilletLibrary, ComEntryPointsAnswerAsAServerWithoutClasses) {
  using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  using NoArguments = HRESULT(__stdcall*)();
  const HMODULE module = quillet().module();
  const auto getClassObject = owners::exportOf<GetClassObject>(module, "DllGetClassObject");
  const auto canUnloadNow = owners::exportOf<NoArguments>(module, "DllCanUnloadNow");
  const auto registerServer = owners::exportOf<NoArguments>(module, "DllRegisterServer");
  ASSERT_TRUE(getClassObject && canUnloadNow && registerServer);

  const CLSID anyClass = {
      0x0E59F1D5, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};
  // Either interface can be asked of a class factory. Both must get the answer about the class,
  // not E_NOINTERFACE.
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
    void* object = reinterpret_cast<void*>(0x5EB7);  // sentinel: must be overwritten
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(anyClass, *iid, &object));
    EXPECT_EQ(nullptr, object);
  }
  EXPECT_EQ(S_OK, canUnloadNow());
  EXPECT_EQ(S_OK, registerServer());
  // Asked a second time so that registration is shown to leave nothing behind that keeps the
  // module in use; a server that is still needed answers S_FALSE.
  EXPECT_EQ(S_OK, canUnloadNow());
}

// A string of the version resource as Explorer's properties find it: under
// the language and code page that the resource's own Translation names.
std::string versionString(const std::vector<char>& info, const char* name) {
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation)
    return "<no translation>";
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                translation->codePage, name);
  char* value = nullptr;
  if (!::VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&value), &length) || !value)
    return "<missing>";
  return std::string(value);
}

// What a user's tools read of the file: a release DLL for 32-bit Windows,
// its file and product versions one, its strings found through its
// translation, and names that are the file's own.
TEST(QuilletLibrary, CarriesItsVersionResource) {
  char path[MAX_PATH];
  ASSERT_NE(0u, ::GetModuleFileNameA(quillet().module(), path, MAX_PATH));
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_NE(0u, size);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
  EXPECT_EQ(DWORD(VFT_DLL), fixed->dwFileType);
  EXPECT_EQ(DWORD(VOS__WINDOWS32), fixed->dwFileOS);
  EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask) << "debug, pre-release or patched";
  EXPECT_NE(0u, fixed->dwFileVersionMS | fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  const std::string file = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
  EXPECT_EQ(0, ::lstrcmpiA(file.c_str(), versionString(info, "OriginalFilename").c_str()))
      << file << " / " << versionString(info, "OriginalFilename");
  EXPECT_EQ(file.substr(0, file.rfind('.')), versionString(info, "InternalName"));
  for (const char* name : {"Comments", "FileDescription", "ProductName"}) {
    SCOPED_TRACE(name);
    const std::string text = versionString(info, name);
    EXPECT_FALSE(text.empty() || text[0] == '<') << text;
  }
}

}  // namespace

// What the host sees of quillet.dll before it calls anything: the
// procedures its descriptor lists, the version resource and the COM server
// entry points (the descriptor's bytes and the export table are checked with
// the other libraries' in the host's tests).
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>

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

// Reads one string of the version block under a single language and code page key. A string stored
// under another translation counts as missing.
std::string versionString(const std::vector<char>& info, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
  // The value points into info, so there is nothing to free and the text is copied out before
  // returning. The marker text makes an absent entry show up in the failed comparison, where a
  // null pointer could not be turned into a string.
  if (!::VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
      !value)
    return "<missing>";
  return std::string(value);
}

TEST(QuilletLibrary, CarriesItsVersionResource) {
  char path[MAX_PATH];
  // The path comes from the loaded module, so the resource read below belongs to the very file
  // under test.
  ASSERT_NE(0u, ::GetModuleFileNameA(quillet().module(), path, MAX_PATH));
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
  // A file without version information gives size 0, which would leave nothing to query.
  ASSERT_NE(0u, size);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first: MAKELONG(0, 1) is 0x00010000, or 1.0, and MAKELONG(2, 0) is
  // 0x00000002, or 0.2. Together they make version 1.0.0.2.
  EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS);
  EXPECT_EQ(MAKELONG(2, 0), fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  EXPECT_EQ("Active Scripting for Vessory", versionString(info, "Comments"));
  EXPECT_EQ("quillet DLL", versionString(info, "FileDescription"));
  EXPECT_EQ("quillet", versionString(info, "InternalName"));
  EXPECT_EQ("quillet.DLL", versionString(info, "OriginalFilename"));
  EXPECT_EQ("quillet Dynamic Link Library", versionString(info, "ProductName"));
}

}  // namespace

// resolveshortcutverb: the stored target of a shortcut made here with the
// shell's own link object, and the empty text for everything else.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fstream>

#include "quillet_fixture.h"

using quillet_test::callForText;
using quillet_test::quillet;
using vessory::Argument;

namespace {

// Writes a shortcut to `target` (which need not exist) at `path`.
bool makeShortcut(const std::string& path, const std::string& target) {
  ::CoInitialize(nullptr);
  bool ok = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(target.c_str())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t wide[MAX_PATH * 2];
      ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
      ok = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return ok;
}

// A path of exactly `length` characters under `dir` (components of at most
// 60 characters), which does not exist.
std::string missingPathOfLength(const std::string& dir, std::size_t length) {
  std::string path = dir;
  while (path.size() < length) {
    const std::size_t room = length - path.size() - 1;  // after the backslash
    path += '\\';
    path += std::string(std::min<std::size_t>(room, 60), 'q');
  }
  return path;
}

class ShortcutTest : public HostTest {
 protected:
  static std::string resolve(const std::string& parameter) {
    return callForText("resolveshortcutverb", {Argument::Text(parameter)});
  }
  std::string dir_ = quillet_test::tempFolder("quillet_lnk");
};

TEST_F(ShortcutTest, GivesTheStoredTargetEvenWhenItIsMissing) {
  const std::string existing = dir_ + "\\target.txt";
  std::ofstream(existing) << "here";
  const std::string longest = missingPathOfLength(dir_, 259);
  ASSERT_EQ(259u, longest.size());
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {{"an existing file", existing},
                        {"a missing file", dir_ + "\\gone\\away.doc"},
                        {"a missing path of 259 characters, returned whole", longest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lnk = dir_ + "\\case.lnk";
    ASSERT_TRUE(makeShortcut(lnk, c.target));
    EXPECT_EQ(c.target, resolve(lnk));
    // The parameter is cut at its first NUL.
    EXPECT_EQ(c.target, resolve(lnk + std::string("\0junk", 5)));
    ::DeleteFileA(lnk.c_str());
  }
  ::DeleteFileA(existing.c_str());
}

TEST_F(ShortcutTest, AnythingButAReadableShortcutGivesTheEmptyText) {
  const std::string plain = dir_ + "\\plain.lnk";
  std::ofstream(plain) << "not a shell link";
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a file that is not a shortcut", plain},
      {"a missing file", dir_ + "\\missing.lnk"},
      {"an empty parameter", ""},
      {"a path that does not fit in MAX_PATH", missingPathOfLength(dir_, 300) + ".lnk"},
      {"a path of exactly MAX_PATH characters", missingPathOfLength(dir_, 256) + ".lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ("", resolve(c.path));
  }
  ::DeleteFileA(plain.c_str());
}

TEST_F(ShortcutTest, WithoutAResultHandleTheCallFailsWithAMessage) {
  host().faults().failNewHandleAt = 1;
  const vessory::CallOutcome outcome = quillet().call("resolveshortcutverb", {Argument::Text("x")});
  EXPECT_CLEAN(outcome);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ("Error allocating return buffer", outcome.errorText);
}

}  // namespace

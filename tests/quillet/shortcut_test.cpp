// resolveshortcutverb: the stored target of a shortcut made here with the
// shell's own link object, and the empty text for everything else.
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "quillet_fixture.h"
#include "shortcut_bytes.h"

using quillet_test::Bytes;
using quillet_test::callForText;
using quillet_test::quillet;
using vessory::Argument;

namespace {

// Writes a shortcut to `target` (which need not exist) at `path`.
bool makeShortcut(const std::string& path, const std::string& target) {
  ::CoInitialize(nullptr);
  // Stays false until Save itself succeeds, so a failure at creation, SetPath or QueryInterface is
  // reported by the same return value.
  bool ok = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(target.c_str())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // IPersistFile takes a wide path, so the narrow one is converted first. The length of -1
      // makes the conversion include the terminating NUL.
      wchar_t wide[MAX_PATH * 2];
      ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
      ok = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    // The interfaces are released before CoUninitialize, which may unload the DLL that holds the
    // code behind these pointers.
    link->Release();
  }
  ::CoUninitialize();
  return ok;
}

// A path of exactly `length` characters under `dir` (components of at most
// 60 characters), which does not exist.
std::string missingPathOfLength(const std::string& dir, std::size_t length) {
  std::string path = dir;
  // A dir already as long as `length` comes back unchanged, and the loop condition keeps the
  // subtraction below from wrapping.
  while (path.size() < length) {
    // With a dir of 40 characters and length 259 the rooms are 218, 157, 96 and 35. Three
    // components of 60 and one of 35 bring the path to 101, 162, 223 and 259. A room of 0 adds the
    // backslash alone, so the length is still exact.
    const std::size_t room = length - path.size() - 1;  // after the backslash
    path += '\\';
    path += std::string(std::min<std::size_t>(room, 60), 'q');
  }
  return path;
}

// The long-path form of a path (\\?\ before its UTF-16), which no MAX_PATH
// bound of the platform's applies to.
std::wstring longForm(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += wchar_t(static_cast<unsigned char>(c));
  return wide;
}

// Writes bytes to `path`, making its folders, however long it is.
bool writeLongPath(const std::string& path, const Bytes& bytes) {
  for (std::size_t slash = path.find('\\', 3); slash != std::string::npos;
       slash = path.find('\\', slash + 1))
    ::CreateDirectoryW(longForm(path.substr(0, slash)).c_str(), nullptr);
  const HANDLE file = ::CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

// Removes the file at `path` and its folders up to `top` (kept).
void removeLongPath(std::string path, const std::string& top) {
  ::DeleteFileW(longForm(path).c_str());
  for (std::size_t slash; (slash = path.rfind('\\')) != std::string::npos && slash > top.size();) {
    path.resize(slash);
    ::RemoveDirectoryW(longForm(path).c_str());
  }
}

class ShortcutTest : public HostTest {
 protected:
  static std::string resolve(const std::string& parameter) {
    return callForText("resolveshortcutverb", {Argument::Text(parameter)});
  }
  // Each test runs in a fixture object of its own, so the folder is asked for once per test,
  // before its body starts.
  std::string dir_ = quillet_test::tempFolder("quillet_lnk");
};

TEST_F(ShortcutTest, GivesTheStoredTargetEvenWhenItIsMissing) {
  const std::string existing = dir_ + "\\target.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before a shortcut to it is made.
  std::ofstream(existing) << "here";
  // With its NUL this path takes 260 characters, which is MAX_PATH: the longest target that still
  // fits.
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
    // The cases share this name, and the file is deleted after each one, so a case cannot pass on
    // the shortcut of the case before it.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ("", resolve(c.path));
  }
  ::DeleteFileA(plain.c_str());
}

// The shortcut's own path is loaded from a buffer of MAX_PATH wide
// characters: a sound link whose path is 259 characters resolves, one whose
// path does not fit gives the empty text (the files are made through the
// long-path form, which the buffer's bound must not follow).
TEST_F(ShortcutTest, ShortcutPathsOfMaxPathCharactersOrMoreAreNotRead) {
  quillet_test::LinkParts parts;
  parts.localBasePath = dir_ + "\\target.txt";
  const Bytes bytes = quillet_test::buildLink(parts);
  for (const std::size_t length : {259u, 260u, 261u, 389u, 390u, 600u}) {
    SCOPED_TRACE("a shortcut path of " + std::to_string(length) + " characters");
    const std::string path = missingPathOfLength(dir_, length - 4) + ".lnk";
    ASSERT_EQ(length, path.size());
    ASSERT_TRUE(writeLongPath(path, bytes));
    EXPECT_EQ(length < MAX_PATH ? parts.localBasePath : "", resolve(path));
    removeLongPath(path, dir_);
  }
}

// Links whose LinkInfo records a target longer than the 259 characters the
// result may hold: never a cut path, the empty text.
TEST_F(ShortcutTest, TargetLongerThanTheBufferGivesTheEmptyText) {
  struct Case {
    std::size_t length;
    bool whole;
  };
  // 259 characters and a NUL fill 260 exactly, and 260 is the first length refused. The long ones
  // show that the answer stays empty however far the target goes past the limit.
  const Case cases[] = {{259, true}, {260, false}, {261, false}, {1000, false}, {100000, false}};
  const std::string lnk = dir_ + "\\long.lnk";
  for (const Case& c : cases) {
    SCOPED_TRACE("a target of " + std::to_string(c.length) + " characters");
    quillet_test::LinkParts parts;
    // The target goes straight into the link's bytes here, without the shell's link object, so its
    // length is set by the test alone.
    parts.localBasePath = missingPathOfLength(dir_, c.length);
    ASSERT_TRUE(quillet_test::writeBytes(lnk, quillet_test::buildLink(parts)));
    EXPECT_EQ(c.whole ? parts.localBasePath : "", resolve(lnk));
  }
  ::DeleteFileA(lnk.c_str());
}

// Links whose LinkInfo splits the target into a base path and a common path
// suffix: Wine's link object answers the base alone, and the suffix is
// joined to it; the whole target, up to 259 characters, or the empty text.
TEST_F(ShortcutTest, TheCommonPathSuffixIsJoinedToTheBase) {
  struct Case {
    const char* what;
    std::string base, suffix, whole;
  };
  const std::string folder = missingPathOfLength(dir_, 200);  // ends in no backslash
  const std::string tail59 = std::string(50, 's') + "\\file.txt";
  const Case cases[] = {
      {"a drive root and a suffix", "C:\\", "dir\\file.txt", "C:\\dir\\file.txt"},
      {"a folder and a file name: a backslash between", "C:\\dir", "file.txt", "C:\\dir\\file.txt"},
      {"a base that ends in a backslash", folder + "\\", std::string(58, 's'),
       folder + "\\" + std::string(58, 's')},
      {"259 characters joined", folder, std::string(58, 's'), folder + "\\" + std::string(58, 's')},
      {"260 characters joined (the backslash makes the 260th)", folder, tail59, ""},
      {"no suffix: the base", folder, "", folder},
  };
  const std::string lnk = dir_ + "\\suffix.lnk";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillet_test::LinkParts parts;
    parts.localBasePath = c.base;
    parts.commonPathSuffix = c.suffix;
    ASSERT_TRUE(quillet_test::writeBytes(lnk, quillet_test::buildLink(parts)));
    const std::string got = resolve(lnk);
    EXPECT_EQ(c.whole, got);
    EXPECT_LT(got.size(), 260u);
  }
  {
    SCOPED_TRACE("the suffix only in the LinkInfo's UTF-16 strings");
    quillet_test::LinkParts parts;
    parts.localBasePath = parts.wideBasePath = "C:\\";
    parts.wideSuffix = "dir\\file.txt";
    ASSERT_TRUE(quillet_test::writeBytes(lnk, quillet_test::buildLink(parts)));
    EXPECT_EQ("C:\\dir\\file.txt", resolve(lnk));
  }
  ::DeleteFileA(lnk.c_str());
}

// A shortcut is read whole into memory, up to a mebibyte: a larger file is
// not read, whatever it holds.
TEST_F(ShortcutTest, FileLargerThanAMebibyteIsNotRead) {
  constexpr std::size_t kLimit = 1 << 20;
  quillet_test::LinkParts parts;
  parts.localBasePath = dir_ + "\\target.txt";
  // The size without extra blocks. A block adds exactly its own length to the file, so size - bare
  // is the block that reaches the wanted total.
  const std::size_t bare = quillet_test::buildLink(parts).size();
  const std::string lnk = dir_ + "\\large.lnk";
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    // One extra data block of another kind makes up the size.
    const std::size_t blockSize = size - bare;
    Bytes block(blockSize, 0);
    // The block starts with its own size as 32 bits, lowest byte first: 0x000FFE00 is stored as 00
    // FE 0F 00.
    for (int i = 0; i < 4; ++i) block[i] = std::uint8_t(blockSize >> (8 * i));
    block[4] = 0xFF, block[7] = 0xA0;
    parts.blocks = {block};
    const Bytes bytes = quillet_test::buildLink(parts);
    // Without this check a change in buildLink could move both files to the same side of the limit
    // unnoticed.
    ASSERT_EQ(size, bytes.size());
    ASSERT_TRUE(quillet_test::writeBytes(lnk, bytes));
    EXPECT_EQ(size == kLimit ? parts.localBasePath : "", resolve(lnk));
  }
  ::DeleteFileA(lnk.c_str());
}

// One malformation each, of every part the shell reads, in a link that
// resolves when left whole: the empty text, and the host's books clean.
TEST_F(ShortcutTest, MalformedLinkGivesTheEmptyText) {
  quillet_test::LinkParts parts;
  parts.items = {quillet_test::fileItem("target.txt")};
  parts.localBasePath = dir_ + "\\target.txt";
  parts.volumeLabel = "DATA";
  parts.arguments = "--flag";
  // The size bytes 14 03 spell 0x314, the length of the vector. If the two differed, the base link
  // would already be malformed.
  Bytes block(0x314, 0);  // an environment block
  block[0] = 0x14, block[1] = 0x03, block[4] = 0x01, block[7] = 0xA0;
  parts.blocks = {block};
  const Bytes base = quillet_test::buildLink(parts);
  // Offsets into the built link: the ID list follows the header of 0x4C bytes and starts with its
  // own 16-bit size, so the first item is at 0x4E. An item's size field counts itself, hence the +
  // 2.
  const std::size_t idList = 0x4C, item = idList + 2, itemSize = parts.items[0].size() + 2;
  // Skips the two zero bytes that end the list. An item of 22 bytes in all would put the LinkInfo
  // at 78 + 22 + 2 = 102.
  const std::size_t info = item + itemSize + 2;
  // Only the low two of the four size bytes are read, which is enough while the LinkInfo stays
  // below 64 KiB.
  const std::size_t infoSize = base[info] | base[info + 1] << 8;
  const std::size_t volume = info + 0x1C, strings = info + infoSize;
  // The argument text is a 16-bit count and then one byte per character, so "--flag" takes 2 + 6
  // bytes. A base link with wide strings would shift this offset.
  const std::size_t extra = strings + 2 + parts.arguments.size();

  using Edit = std::function<void(Bytes&)>;
  // The returned edit holds copies of the offset and value, so it can run long after this call.
  // 0x8000 is written as 00 80.
  auto set16 = [](std::size_t at, std::size_t v) {
    return Edit([=](Bytes& b) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); });
  };
  auto set32 = [](std::size_t at, std::size_t v) {
    return Edit([=](Bytes& b) {
      for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    });
  };
  auto cut = [](std::size_t size) { return Edit([=](Bytes& b) { b.resize(size); }); };
  struct Case {
    const char* what;
    Edit edit;
  };
  // Many values sit right at a boundary: a path offset of infoSize is the first byte outside, a
  // block size of 6 is less than the 8 bytes of size and signature, and a list size of itemSize +
  // 4 is two more than the item and its terminal zeros take.
  const Case cases[] = {
      {"header size 0x4B", set32(0, 0x4B)},
      {"header size 0x4D", set32(0, 0x4D)},
      {"another class identifier", [](Bytes& b) { b[4] ^= 1; }},
      {"cut inside the header", cut(0x40)},
      {"ID list larger than the file", set16(idList, 0xFFFF)},
      {"item larger than its list", set16(item, itemSize + 4)},
      {"item overlapping its own size", set16(item, 1)},
      {"items short of the list's size", set16(idList, itemSize + 4)},
      {"no terminal item", set16(item + itemSize, 2)},
      {"LinkInfo smaller than its size field", set32(info, 2)},
      {"LinkInfo smaller than its header", set32(info, 0x1B)},
      {"LinkInfo larger than the file", set32(info, 0x7FFFFFFF)},
      {"LinkInfo header of 0x20 bytes", set32(info + 4, 0x20)},
      {"LinkInfo header larger than the LinkInfo", set32(info + 4, 0x1000)},
      {"local path offset past the LinkInfo", set32(info + 0x10, infoSize)},
      {"local path offset inside the header", set32(info + 0x10, 8)},
      {"local path without its terminator",
       [=](Bytes& b) { b[info + infoSize - 2] = b[info + infoSize - 1] = 'x'; }},
      {"volume ID larger than the LinkInfo", set32(volume, infoSize)},
      {"volume ID smaller than its fields", set32(volume, 0x0C)},
      {"volume label offset past the volume ID", set32(volume + 0x0C, 0x400)},
      {"network link offset past the LinkInfo", set32(info + 0x14, 0x10000)},
      {"argument count past the file", set16(strings, 0x8000)},
      {"extra block larger than the file", set32(extra, 0x10000)},
      {"extra block smaller than its header", set32(extra, 6)},
      {"environment block without terminators",
       [=](Bytes& b) {
         // Bytes 8 to 0x313 are overwritten, 780 in all, so no zero is left in the block's texts
         // while its size and signature stay valid.
         std::fill(b.begin() + std::ptrdiff_t(extra + 8), b.begin() + std::ptrdiff_t(extra + 0x314),
                   std::uint8_t('e'));
       }},
      {"cut inside the extra data", cut(extra + 2)},
  };
  const std::string lnk = dir_ + "\\malformed.lnk";
  ASSERT_TRUE(quillet_test::writeBytes(lnk, base));
  // If the base link did not resolve, each empty text below would prove nothing about its edit.
  ASSERT_EQ(parts.localBasePath, resolve(lnk)) << "the link is sound as built";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each edit works on a fresh copy, so malformations do not add up.
    Bytes bytes = base;
    c.edit(bytes);
    ASSERT_TRUE(quillet_test::writeBytes(lnk, bytes));
    EXPECT_EQ("", resolve(lnk));
  }
  ::DeleteFileA(lnk.c_str());
}

// An environment block holds an ANSI string of MAX_PATH bytes and a Unicode
// one of MAX_PATH characters, which the shell reads up to their terminators:
// 259 characters each are read, a string that fills its field is refused (a
// Unicode one of letters, whose every other byte is zero, too).
TEST_F(ShortcutTest, EnvironmentBlockStringsEndInsideTheirFields) {
  constexpr std::size_t kAnsi = 8, kWide = 8 + MAX_PATH, kBlock = 0x314;
  auto ansi = [](Bytes& b, std::size_t n) { std::fill_n(b.begin() + kAnsi, n, 'e'); };
  auto wide = [](Bytes& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[kWide + 2 * i] = 'w';
  };
  struct Case {
    const char* what;
    std::size_t ansi, wide;
    bool read;
  };
  const Case cases[] = {
      {"259 and 259 characters", MAX_PATH - 1, MAX_PATH - 1, true},
      {"an ANSI string of 260 characters", MAX_PATH, 0, false},
      {"a Unicode string of 260 characters", 0, MAX_PATH, false},
  };
  const std::string lnk = dir_ + "\\environment.lnk";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillet_test::LinkParts parts;
    parts.localBasePath = dir_ + "\\target.txt";
    Bytes block(kBlock, 0);
    block[0] = kBlock & 0xFF, block[1] = kBlock >> 8, block[4] = 0x01, block[7] = 0xA0;
    ansi(block, c.ansi);
    wide(block, c.wide);
    parts.blocks = {block};
    ASSERT_TRUE(quillet_test::writeBytes(lnk, quillet_test::buildLink(parts)));
    EXPECT_EQ(c.read ? parts.localBasePath : "", resolve(lnk));
  }
  ::DeleteFileA(lnk.c_str());
}

TEST_F(ShortcutTest, WithoutAResultHandleTheCallFailsWithAMessage) {
  // The first handle the call asks for is refused. A missing file alone gives the empty text and
  // no failure, so the failure below comes from the refused handle.
  host().faults().failNewHandleAt = 1;
  const vessory::CallOutcome outcome = quillet().call("resolveshortcutverb", {Argument::Text("x")});
  EXPECT_CLEAN(outcome);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ("Error allocating return buffer", outcome.errorText);
}

}  // namespace

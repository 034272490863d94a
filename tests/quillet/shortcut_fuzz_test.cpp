// resolveshortcutverb on links mutated at random: bytes changed, length and
// offset fields set to edge values, files cut short, runs of bytes put in
// or taken out. No case may crash the process or upset the host's books,
// and each answers a whole path or the empty text. The seed is gtest's
// (printed as the order's seed; --gtest_random_seed=N or GTEST_RANDOM_SEED=N
// reruns it, with the same order) unless VESSORY_FUZZ_SEED=N sets it; it is
// printed (VESSORY_FUZZ_CASES=N: N cases).
#include <windows.h>
// The other Windows headers need windows.h first.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "owners/com.h"
#include "quillet_fixture.h"
#include "shortcut_bytes.h"

namespace {

using quillet_test::Bytes;

constexpr int kDefaultCases = 600;

// The case running now, for the report of a crash: a fault the shell does
// not handle ends the process at once, naming the case, instead of waiting
// on the debugger.
std::string runningCase;
LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  std::cout << "shortcut fuzz: exception " << std::hex << exception->ExceptionRecord->ExceptionCode
            << std::dec << " in " << runningCase << std::endl;
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

unsigned long fromEnvironment(const char* name, unsigned long otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// The bytes the shell's own link object writes for a target.
Bytes shellMadeLink(const std::string& target) {
  const owners::ComApartment apartment;
  owners::ComPtr<IShellLinkA> link;
  owners::ComPtr<IPersistStream> persist;
  owners::ComPtr<IStream> stream;
  Bytes out;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(link.GetAddressOf()))) ||
      FAILED(link->SetPath(target.c_str())) || FAILED(link->SetArguments("/x \"y\"")) ||
      FAILED(link->SetDescription("a description")) ||
      FAILED(link->SetWorkingDirectory("C:\\users")) ||
      FAILED(link->QueryInterface(IID_IPersistStream,
                                  reinterpret_cast<void**>(persist.GetAddressOf()))) ||
      FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf())) ||
      FAILED(persist->Save(stream.Get(), TRUE)))
    return out;
  STATSTG stat{};
  const LARGE_INTEGER start{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
    return out;
  out.resize(std::size_t(stat.cbSize.QuadPart));
  ULONG read = 0;
  stream->Read(out.data(), ULONG(out.size()), &read);
  out.resize(read);
  return out;
}

class Mutator {
 public:
  explicit Mutator(unsigned long seed) : random_(seed) {}

  // One mutation of link; `what` says which.
  Bytes mutate(const Bytes& link, std::string& what) {
    Bytes b = link;
    switch (below(5)) {
      case 0: {
        const std::size_t n = 1 + below(8);
        what = "changed " + std::to_string(n) + " bytes";
        for (std::size_t i = 0; i < n; ++i) b[below(b.size())] = std::uint8_t(below(256));
        break;
      }
      case 1:
      case 2: {
        const std::vector<quillet_test::Field> fields = quillet_test::lengthFields(link);
        const quillet_test::Field f = fields[below(fields.size())];
        const std::size_t value = edgeValue(read(b, f), f.width, b.size());
        what = "field at " + std::to_string(f.offset) + " set to " + std::to_string(value);
        for (std::size_t i = 0; i < f.width; ++i) b[f.offset + i] = std::uint8_t(value >> (8 * i));
        if (below(2)) {
          what += ", and a byte changed";
          b[below(b.size())] = std::uint8_t(below(256));
        }
        break;
      }
      case 3: {
        const std::size_t size = below(b.size());
        what = "cut to " + std::to_string(size) + " bytes";
        b.resize(size);
        break;
      }
      default: {
        const std::size_t at = below(b.size()), n = 1 + below(16);
        if (below(2)) {
          what = "inserted " + std::to_string(n) + " bytes at " + std::to_string(at);
          for (std::size_t i = 0; i < n; ++i)
            b.insert(b.begin() + std::ptrdiff_t(at), std::uint8_t(below(256)));
        } else {
          what = "removed up to " + std::to_string(n) + " bytes at " + std::to_string(at);
          b.erase(b.begin() + std::ptrdiff_t(at),
                  b.begin() + std::ptrdiff_t(std::min(b.size(), at + n)));
        }
      }
    }
    return b;
  }

 private:
  std::mt19937 random_;

  std::size_t below(std::size_t n) { return n ? std::size_t(random_() % n) : 0; }
  static std::size_t read(const Bytes& b, const quillet_test::Field& f) {
    std::size_t v = 0;
    for (std::size_t i = 0; i < f.width; ++i) v |= std::size_t(b[f.offset + i]) << (8 * i);
    return v;
  }
  // Values near the edges a parser gets wrong: zero, tiny, one off the
  // original, the file's size, the field's largest, anything.
  std::size_t edgeValue(std::size_t original, std::size_t width, std::size_t fileSize) {
    const std::size_t largest = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    switch (below(7)) {
      case 0:
        return 0;
      case 1:
        return 1 + below(4);
      case 2:
        return (original + 1 + below(8)) & largest;
      case 3:
        return (original - 1 - below(8)) & largest;
      case 4:
        return (fileSize + below(16) - 8) & largest;
      case 5:
        return largest - below(4);
      default:
        return random_() & largest;
    }
  }
};

class ShortcutFuzzTest : public HostTest {};

TEST_F(ShortcutFuzzTest, MutatedLinksNeverCrashAndGiveAWholePathOrNothing) {
  const unsigned long seed = fromEnvironment(
      "VESSORY_FUZZ_SEED", unsigned(::testing::UnitTest::GetInstance()->random_seed()));
  const int count = int(fromEnvironment("VESSORY_FUZZ_CASES", kDefaultCases));
  std::cout << "shortcut fuzz: " << count << " cases, seed " << seed
            << " (rerun: --gtest_random_seed=" << seed << " or VESSORY_FUZZ_SEED=" << seed << ")"
            << std::endl;
  RecordProperty("fuzz_seed", std::to_string(seed));

  const std::string dir = quillet_test::tempFolder("quillet_fuzz");
  // The links name targets in a folder that is never made, the same in
  // every run (not this process's folder), so that a seed repeats its cases.
  const std::string targets = "C:\\quillet_fuzz_targets";
  quillet_test::LinkParts built;
  built.items = {quillet_test::fileItem("a.txt")};
  built.localBasePath = targets + "\\built\\a.txt";
  built.volumeLabel = "VOL";
  built.arguments = "built";
  const Bytes bases[] = {shellMadeLink(targets + "\\shell\\target.txt"),
                         shellMadeLink("C:\\" + std::string(200, 'p') + "\\x.doc"),
                         quillet_test::buildLink(built)};
  for (const Bytes& base : bases) ASSERT_FALSE(base.empty());

  const LPTOP_LEVEL_EXCEPTION_FILTER previous = ::SetUnhandledExceptionFilter(reportCrash);
  Mutator mutator(seed);
  const std::string lnk = dir + "\\fuzz.lnk";
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    const Bytes& base = bases[std::size_t(i) % std::size(bases)];
    std::string what;
    const Bytes bytes = mutator.mutate(base, what);
    runningCase = "seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " + what;
    SCOPED_TRACE(runningCase);
    ASSERT_TRUE(quillet_test::writeBytes(lnk, bytes));
    const std::string answer =
        quillet_test::callForText("resolveshortcutverb", {vessory::Argument::Text(lnk)});
    if (answer.empty()) continue;
    ++answered;
    // A whole path: the target the link records, when it records one: its
    // base path, followed by its suffix when there is one that the base
    // does not end in already (one backslash between them).
    EXPECT_LT(answer.size(), std::size_t(MAX_PATH));
    const quillet_test::RecordedPath recorded = quillet_test::recordedLocalPath(bytes);
    if (!recorded.base.empty()) {
      std::string whole = recorded.base;
      const std::string& suffix = recorded.suffix;
      if (!suffix.empty() && !whole.ends_with(suffix)) {
        if (whole.back() != '\\' && suffix.front() != '\\') whole += '\\';
        whole += suffix;
      }
      EXPECT_EQ(whole, answer);
    }
  }
  ::SetUnhandledExceptionFilter(previous);
  std::cout << "shortcut fuzz: " << answered << " of " << count << " cases gave a path"
            << std::endl;
  ::DeleteFileA(lnk.c_str());
}

}  // namespace

// The call block's layout at run time, the call thunk for both calling
// conventions, and PROCINFO parsing.
#include <cstring>

#include "vessory/testing.h"

using namespace vessory;

namespace {

// Where each procedure found the stack: the address of one of its locals
// (the same in every call from one place, unless a call before it left the
// stack moved).
volatile std::uintptr_t gStackSeen = 0;

__attribute__((noinline)) void noteStack() {
  volatile char local = 0;
  gStackSeen = reinterpret_cast<std::uintptr_t>(&local);
}

std::uint32_t __cdecl cdeclProc(ProcCallBlock* block, const HostServices*) {
  noteStack();
  block->resultValue = 11;
  return 0xABCDEF01;
}

std::uint32_t __stdcall stdcallProc(ProcCallBlock* block, const HostServices* services) {
  noteStack();
  block->resultValue = services ? 22 : 0;
  return 1;
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST(CallThunk, MeasuresArgumentBytesOfBothConventions) {
  ProcCallBlock b{};
  std::uint32_t removed = 99;
  std::uint32_t eax =
      callProcedure(reinterpret_cast<void*>(&cdeclProc), &b, Host::instance().services(), &removed);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(eax, 0xABCDEF01u);  // the full EAX
  EXPECT_EQ(b.resultValue, 11u);
  removed = 99;
  eax = callProcedure(reinterpret_cast<void*>(&stdcallProc), &b, Host::instance().services(),
                      &removed);
  EXPECT_EQ(removed, 8u);
  EXPECT_EQ(eax, 1u);
  EXPECT_EQ(b.resultValue, 22u);
  // Many calls in a row leave the stack as it was: every procedure finds it
  // where the first found it, and each call still measures its convention.
  std::uintptr_t cdeclStack = 0, stdcallStack = 0;
  int moved = 0, misread = 0;
  for (int i = 0; i < 1000; ++i) {
    std::uint32_t cdeclRemoved = 99, stdcallRemoved = 99;
    callProcedure(reinterpret_cast<void*>(&cdeclProc), &b, nullptr, &cdeclRemoved);
    if (i == 0) cdeclStack = gStackSeen;
    moved += gStackSeen != cdeclStack;
    callProcedure(reinterpret_cast<void*>(&stdcallProc), &b, nullptr, &stdcallRemoved);
    if (i == 0) stdcallStack = gStackSeen;
    moved += gStackSeen != stdcallStack;
    misread += cdeclRemoved != 0u || stdcallRemoved != 8u;
  }
  EXPECT_EQ(0, moved) << "calls found the stack moved by the calls before them";
  EXPECT_EQ(0, misread) << "calls measured the wrong argument bytes";
}

TEST(Procinfo, ParsesLinesCaptionsTabsAndTheEnding) {
  const std::string raw =
      std::string("; This is a comment to describe your library\0", 45) +
      std::string("SSSSL       callscript          ;Test Script\0", 45) +
      std::string("I           shellabout          ;About\0", 39) +
      std::string("LSSSSSSS\tExecute\0", 17) + std::string("I\tDisconnectAll\0", 16) +
      std::string("SSSS       DDEExecute          ;Execute some DDE in a given .exe\0", 66) +
      std::string("\0\0", 2) + std::string("SS\tafterTheEnd\0", 15);
  const auto procs = parseProcinfo(bytes(raw));
  ASSERT_EQ(procs.size(), 5u);
  EXPECT_EQ(procs[0].letters, "SSSSL");
  EXPECT_EQ(procs[0].name, "callscript");
  EXPECT_EQ(procs[0].caption, "Test Script");
  EXPECT_EQ(procs[1].letters, "I");
  EXPECT_EQ(procs[1].name, "shellabout");
  EXPECT_EQ(procs[1].caption, "About");
  EXPECT_EQ(procs[2].letters, "LSSSSSSS");
  EXPECT_EQ(procs[2].name, "Execute");
  EXPECT_EQ(procs[2].caption, "");
  EXPECT_EQ(procs[3].name, "DisconnectAll");
  EXPECT_EQ(procs[4].name, "DDEExecute");
  EXPECT_EQ(procs[4].caption, "Execute some DDE in a given .exe");
  EXPECT_TRUE(parseProcinfo({}).empty());
  EXPECT_TRUE(parseProcinfo(bytes(std::string("; only a comment\0\0\0", 19))).empty());
}

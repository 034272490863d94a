// The call block's layout at run time, the call thunk for both calling
// conventions, and PROCINFO parsing.
#include <cstring>

#include "vessory/testing.h"

using namespace vessory;

namespace {

std::uint32_t __cdecl cdeclProc(ProcCallBlock* block, const HostServices*) {
  block->resultValue = 11;
  return 0xABCDEF01;
}

std::uint32_t __stdcall stdcallProc(ProcCallBlock* block, const HostServices* services) {
  block->resultValue = services ? 22 : 0;
  return 1;
}

std::size_t at(const ProcCallBlock& b, const void* field) {
  return static_cast<std::size_t>(static_cast<const char*>(field) -
                                  reinterpret_cast<const char*>(&b));
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST(CallBlock, OffsetsAtRunTime) {
  ProcCallBlock b{};
  EXPECT_EQ(at(b, &b.reserved), 0u);
  EXPECT_EQ(at(b, &b.paramData[0]), 4u);
  EXPECT_EQ(at(b, &b.paramData[15]), 64u);
  EXPECT_EQ(at(b, &b.paramLength[0]), 68u);
  EXPECT_EQ(at(b, &b.paramLength[15]), 128u);
  EXPECT_EQ(at(b, &b.resultValue), 132u);
  EXPECT_EQ(at(b, &b.resultLength), 136u);
  EXPECT_EQ(at(b, &b.errorText[0]), 140u);
  EXPECT_EQ(sizeof(HostValue), 8u);
  EXPECT_EQ(sizeof(HostString), 256u);
  const TypeCode text = kTypeText;
  char mem[4];
  std::memcpy(mem, &text, 4);
  EXPECT_EQ(std::string(mem, 4), "TXET");
}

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
  // Many calls in a row leave the stack as it was.
  for (int i = 0; i < 1000; ++i) {
    callProcedure(reinterpret_cast<void*>(&cdeclProc), &b, nullptr, nullptr);
    callProcedure(reinterpret_cast<void*>(&stdcallProc), &b, nullptr, nullptr);
  }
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

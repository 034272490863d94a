// The shared routines of extension/ against the stand-in host.
#include <cstring>
#include <string>

#include "extension/routines.h"
#include "vessory/testing.h"

using namespace vessory;
using namespace extension;

namespace {

// Gives each test a zeroed call block and backing storage for its parameters, so a routine can be
// called directly with the block a procedure would receive.
class Routines : public HostTest {
 protected:
  const HostServices* h = Host::instance().services();
  ProcCallBlock block{};
  std::string params[kParamSlots];
  // The block holds only an address and a length, so the bytes must stay in params[i] while the
  // block is used. Setting a slot again replaces both fields together. The address is narrowed to
  // 32 bits, which keeps it whole only where pointers are that wide.
  void setParam(int i, std::string bytes) {
    params[i] = std::move(bytes);
    block.paramData[i] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(params[i].data()));
    block.paramLength[i] = static_cast<std::uint32_t>(params[i].size());
  }
};

}  // namespace

TEST_F(Routines, PushStringOnHandle) {
  ValueHandle a = h->newHandle(0);
  pushstringonhandle(h, "abc", a);
  pushstringonhandle(h, "", a);
  pushstringonhandle(h, "de", a);
  EXPECT_EQ(host().bytesOf(a), "abcde");
  EXPECT_EQ(h->getHandleSize(a), 5u);
  host().setMovingHandles(true);
  pushstringonhandle(h, "f", a);
  EXPECT_EQ(host().bytesOf(a), "abcdef");
  // setHandleSize fails: the text is dropped, the handle is unchanged.
  host().faults().failSetHandleSizeAt = 1;
  pushstringonhandle(h, "XYZ", a);
  EXPECT_EQ(host().bytesOf(a), "abcdef");
  EXPECT_TRUE(host().isHandle(a));
  // The failure set above is spent by one call: "g" lands directly after "f", with no trace of
  // "XYZ".
  pushstringonhandle(h, "g", a);
  EXPECT_EQ(host().bytesOf(a), "abcdefg");
  // The length is passed because the text starts with a NUL; 7 bytes held plus 2 make the 9
  // expected.
  pushbytesonhandle(h, "\0h", 2, a);
  EXPECT_EQ(host().bytesOf(a), std::string("abcdefg\0h", 9));
  h->disposeHandle(a);
}

TEST_F(Routines, ReturnHandleAndInteger) {
  ValueHandle a = h->newHandle(0);
  pushstringonhandle(h, "four", a);
  returnhandle(&block, h, a);
  EXPECT_EQ(block.resultValue, a);
  EXPECT_EQ(block.resultLength, 4u);
  // returnhandle only records the handle and its size in the block, so the test still has to
  // dispose of it.
  h->disposeHandle(a);
  returnInteger(&block, 3, 4);
  EXPECT_EQ(block.resultValue, 3u);
  EXPECT_EQ(block.resultLength, 4u);
  EXPECT_EQ(reportFailure(&block, "Error allocating topicStr buffer"), 0);
  EXPECT_STREQ(block.errorText, "Error allocating topicStr buffer");
}

// errorText holds 255 characters and its terminator: a longer message is
// cut there, and nothing after the block is written.
TEST_F(Routines, FailureTextsAreCutInsideErrorText) {
  // The longest message takes 1001 bytes with its terminator, so even an uncut copy would end
  // inside these 1024.
  struct {
    ProcCallBlock block;
    char after[1024];
  } guarded;
  for (const std::size_t length : {255u, 256u, 300u, 383u, 384u, 1000u}) {
    SCOPED_TRACE("a message of " + std::to_string(length) + " characters");
    // Refilled on each pass with a nonzero byte, so the comparison at 255 characters also shows
    // that the terminator was written.
    std::memset(&guarded, 0x5A, sizeof guarded);
    const std::string message(length, 'm');
    EXPECT_EQ(reportFailure(&guarded.block, message.c_str()), 0);
    EXPECT_EQ(message.substr(0, 255), guarded.block.errorText);
    EXPECT_EQ(std::string(sizeof guarded.after, 0x5A),
              std::string(guarded.after, sizeof guarded.after));
  }
}

TEST_F(Routines, ParamTextSeesUpToTheFirstNul) {
  setParam(0, std::string("ab\0c", 4));
  setParam(1, "");
  block.paramData[1] = 0;  // never dereferenced when empty
  ParamText p(&block, 0);
  ASSERT_TRUE(p.ok());
  EXPECT_STREQ(p.c_str(), "ab");
  EXPECT_EQ(p.rawLength(), 4u);
  ParamText e(&block, 1, 4);
  ASSERT_TRUE(e.ok());
  EXPECT_STREQ(e.c_str(), "");
  EXPECT_EQ(e.rawLength(), 0u);
}

TEST_F(Routines, CopyParamIntoFitsOrRefuses) {
  char buf[8];
  setParam(0, "1234567");  // 7 bytes: fits a buffer of 8 exactly
  EXPECT_TRUE(copyParamInto(&block, 0, buf, sizeof buf));
  EXPECT_STREQ(buf, "1234567");
  setParam(0, "12345678");  // one too many
  // The filler shows that a refusal itself empties the buffer.
  std::memset(buf, 'q', sizeof buf);
  EXPECT_FALSE(copyParamInto(&block, 0, buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  setParam(0, "");
  EXPECT_TRUE(copyParamInto(&block, 0, buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  HostValue list = getlistparameter(&block, 0);
  EXPECT_EQ(list.typeCode, kTypeList);
}

TEST_F(Routines, HostStrings) {
  // Unlike copyParamInto, which refuses what does not fit, this cuts 300 characters to 255.
  HostString s = makeHostString(std::string(300, 'x'));
  EXPECT_EQ(s.length, 255);
  EXPECT_EQ(hostStringView(makeHostString("user.a")), "user.a");
}

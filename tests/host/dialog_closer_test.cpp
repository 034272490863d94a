// The dialog closer, with boxes of this thread: it closes them and names
// them while the thread that owns them is busy and pumps nothing (a thread
// that has just left a box's loop and waits for the closer's end is such a
// thread: a closer that sent it a message would wait with it for ever).
#include "vessory/dialog_closer.h"
#include "vessory/polling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HWND showBox(const char* title) {
  return ::CreateWindowExA(0, WC_DIALOG, title, WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr,
                           nullptr, nullptr, nullptr);
}

// Takes what is queued for this thread (painting and the rest dispatched,
// the box's WM_CLOSEs only counted); true when a WM_CLOSE for window was
// among it.
bool takeCloseFor(HWND window) {
  bool closeSeen = false;
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd == window && message.message == WM_CLOSE)
      closeSeen = true;
    else
      ::DispatchMessageA(&message);
  }
  return closeSeen;
}

// A box is named and posted WM_CLOSE at the closer's first look (every
// 50 ms), while this thread takes no message: a closer that sent the box a
// message (its title asked with WM_GETTEXT) would name it only once this
// thread pumped, past the limit.
TEST(DialogCloserTest, ClosesAndNamesABoxWhoseThreadPumpsNothing) {
  const HWND box = showBox("Busy owner");
  ASSERT_TRUE(box);
  vessory::DialogCloser boxes;
  EXPECT_TRUE(vessory::pollUntil([&] { return !boxes.closed().empty(); },
                                 std::chrono::milliseconds(50 + 1000),
                                 std::chrono::milliseconds(5)))
      << "not named while its thread pumped nothing";
  EXPECT_EQ(std::vector<std::string>{"Busy owner"}, boxes.closed());
  EXPECT_TRUE(takeCloseFor(box));
  ::DestroyWindow(box);
}

// A box is left alone for the closer's time-out, then posted WM_CLOSE at
// each look while it stays, and named once.
TEST(DialogCloserTest, WaitsItsTimeOutAndNamesEachBoxOnce) {
  const HWND box = showBox("Patient");
  ASSERT_TRUE(box);
  const ULONGLONG start = ::GetTickCount64();
  vessory::DialogCloser boxes(300);
  ASSERT_TRUE(vessory::pollUntil([&] { return !boxes.closed().empty(); },
                                 std::chrono::milliseconds(300 + 50 + 1000),
                                 std::chrono::milliseconds(5)));
  EXPECT_GE(::GetTickCount64() - start, 300u) << "named before its time-out";
  int closes = 0;
  EXPECT_TRUE(vessory::pollUntil([&] { return (closes += takeCloseFor(box)) >= 3; },
                                 std::chrono::milliseconds(3 * 50 + 1000),
                                 std::chrono::milliseconds(5)))
      << "WM_CLOSE posted at " << closes << " looks, not at each";
  EXPECT_EQ(std::vector<std::string>{"Patient"}, boxes.closed());
  ::DestroyWindow(box);
}

}  // namespace

// The caller's wait with terms of its own: what ends it (the work, a second
// object, its callback, the deadline), and a wait that answers the messages
// sent to the caller's windows while posted ones stay queued.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "extension/work_elsewhere.h"

namespace {

// Waits for its gate (the test's), then ends.
struct GateWork final : extension::OffThreadWork {
  explicit GateWork(HANDLE g) : gate(g) {}
  void run() noexcept override { WaitForSingleObject(gate, INFINITE); }
  HANDLE gate;
};

TEST(WaitTerms, WaitEndsOnWhatComesFirst) {
  struct Case {
    const char* what;
    bool workEnds;       // the gate is open from the start
    bool alsoSet;        // the second object is signalled from the start
    bool callbackStops;  // the between-slices callback answers false
    DWORD sliceMs;
    extension::WaitEnd want;
  };
  const Case cases[] = {
      {"the work ended", true, false, false, extension::kYieldSliceMs,
       extension::WaitEnd::signalled},
      {"the second object, in a slice to the deadline", false, true, false, INFINITE,
       extension::WaitEnd::also},
      {"the callback", false, false, true, extension::kYieldSliceMs, extension::WaitEnd::stopped},
      {"the deadline", false, false, false, extension::kYieldSliceMs, extension::WaitEnd::deadline},
  };
  constexpr DWORD kWaitMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const owners::UniqueKernelHandle gate(CreateEventW(nullptr, TRUE, c.workEnds, nullptr)),
        also(CreateEventW(nullptr, TRUE, c.alsoSet, nullptr));
    extension::OffThread<GateWork> worker(new GateWork(gate.get()));
    ASSERT_TRUE(worker.start());
    extension::WaitTerms terms;
    terms.sliceMs = c.sliceMs;
    terms.also = also.get();
    int betweens = 0;
    const ULONGLONG t0 = GetTickCount64();
    const extension::WaitEnd end = worker.waitFor(t0 + kWaitMs, terms, [&] {
      ++betweens;
      return !c.callbackStops;
    });
    const ULONGLONG took = GetTickCount64() - t0;
    EXPECT_EQ(int(c.want), int(end));
    if (c.want == extension::WaitEnd::deadline) {
      EXPECT_GE(took, kWaitMs);
      EXPECT_LE(took, kWaitMs + 1000);
      EXPECT_GE(betweens, 2) << "no callback between slices";
    }
    if (c.callbackStops) {
      EXPECT_EQ(1, betweens);
    }
    if (end != extension::WaitEnd::signalled) {
      EXPECT_TRUE(worker.abandon()) << "the work ended although its gate was shut";
      // The thread still reads the gate: the case waits for it to be done.
      SetEvent(gate.get());
      EXPECT_TRUE(worker.waitUntil(GetTickCount64() + 5000, [] {}));
    }
  }
}

constexpr UINT kSent = WM_APP + 1, kPosted = WM_APP + 2;
std::vector<UINT> handled;  // the test window's messages, in order

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kSent || message == kPosted) {
    handled.push_back(message);
    return 7;
  }
  return DefWindowProcA(window, message, w, l);
}

// Posts a message to the caller's window, then sends one and waits half a
// second for its answer.
struct MessagingWork final : extension::OffThreadWork {
  explicit MessagingWork(HWND w) : window(w) {}
  void run() noexcept override {
    PostMessageA(window, kPosted, 0, 0);
    DWORD_PTR result = 0;
    answered = SendMessageTimeoutA(window, kSent, 0, 0, SMTO_NORMAL, 500, &result) && result == 7;
  }
  HWND window;
  bool answered = false;
};

TEST(WaitTerms, WaitAnsweringSentRunsSentMessagesAndLeavesPostedOnesQueued) {
  static const ATOM windowClass = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VessoryWaitTermsTest";
    return RegisterClassA(&wc);
  }();
  ASSERT_TRUE(windowClass);
  struct Case {
    const char* what;
    extension::SliceBlock block;
    bool answers;
  };
  const Case cases[] = {{"kernel wait only", extension::blockOnObjects, false},
                        {"answering sent messages", extension::blockAnsweringSent, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HWND window = CreateWindowExA(0, "VessoryWaitTermsTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(window);
    handled.clear();
    extension::OffThread<MessagingWork> worker(new MessagingWork(window));
    ASSERT_TRUE(worker.start());
    extension::WaitTerms terms;
    terms.block = c.block;
    EXPECT_EQ(int(extension::WaitEnd::signalled),
              int(worker.waitFor(GetTickCount64() + 5000, terms, [] { return true; })));
    const std::vector<UINT> duringWait = handled;
    EXPECT_EQ(c.answers, worker.work().answered);
    EXPECT_EQ(c.answers ? std::vector<UINT>{kSent} : std::vector<UINT>{}, duringWait);
    MSG queued;
    EXPECT_TRUE(PeekMessageA(&queued, window, kPosted, kPosted, PM_REMOVE))
        << "the posted message did not stay queued";
    DestroyWindow(window);
  }
}

}  // namespace

// The services called directly: evaluateScript's statements, its log, and
// semaphores held across threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "services_fixture.h"
#include "vessory/polling.h"

using namespace vessory;
using services_test::Services;

TEST_F(Services, SystemTaskYieldsAndAnswersTrue) {
  HostValue v;
  ASSERT_TRUE(eval("sys.systemTask()", &v));
  EXPECT_EQ(v.typeCode, kTypeText);
  EXPECT_EQ(bytes(v.contents), "true");
  h->disposeValue(root, &v);
  EXPECT_EQ(host().yieldCount(), 1u);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(Services, AnUnknownStatementFailsWithAnErrorTextAndIsLogged) {
  HostValue v{1, 1};
  EXPECT_FALSE(eval("print(1)", &v));
  EXPECT_EQ(v.typeCode, 0u);
  EXPECT_EQ(v.contents, 0u);
  EXPECT_FALSE(errorString().empty());
  EXPECT_EQ(host().evaluated(), (std::vector<std::string>{"print(1)"}));
  EXPECT_EQ(host().liveHandles(), 0u);
}

// The log keeps the latest texts in order and counts them all, so a caller
// yielding for 30 seconds does not grow the host.
TEST_F(Services, TheScriptLogKeepsTheLatestTexts) {
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    const std::string text = "t" + std::to_string(i);
    HostValue v;
    eval(text, &v);
  }
  const std::vector<std::string> log = host().evaluated();
  ASSERT_EQ(log.size(), 4096u);
  EXPECT_EQ(log.front(), "t" + std::to_string(n - 4096));
  EXPECT_EQ(log.back(), "t" + std::to_string(n - 1));
  EXPECT_EQ(host().evaluatedCount(), static_cast<std::uint64_t>(n));
  host().clearEvaluated();
  EXPECT_TRUE(host().evaluated().empty());
  EXPECT_EQ(host().evaluatedCount(), 0u);
}

TEST_F(Services, ASemaphoreHeldByOneThreadMakesAnotherWaitOrTimeOut) {
  HostValue v;
  ASSERT_TRUE(eval("semaphores.lock(\"odbcConn\",1800)", &v));
  h->disposeValue(root, &v);
  std::atomic<int> state{0};
  std::string otherError;
  std::thread other([&] {
    HostValue w;
    // 6 ticks = 100 ms: times out while this thread holds the lock.
    if (!eval("semaphores.lock(\"odbcConn\",6)", &w)) {
      otherError = errorString();
      state = 1;
    }
    // Then waits until the lock is given up.
    if (eval("semaphores.lock(\"odbcConn\",1800)", &w)) {
      h->disposeValue(root, &w);
      state = 2;
      eval("semaphores.unlock(\"odbcConn\")", &w);
      h->disposeValue(root, &w);
    }
  });
  // Its 100 ms time-out has passed long before this bound (no timing is
  // asserted); the lock is given up in any case, so that the thread ends.
  vessory::pollUntil([&] { return state.load() != 0; }, std::chrono::seconds(30),
                     std::chrono::milliseconds(1));
  EXPECT_EQ(state.load(), 1) << "the other thread's short lock did not time out";
  EXPECT_FALSE(otherError.empty());
  ASSERT_TRUE(eval("semaphores.unlock(\"odbcConn\")", &v));
  h->disposeValue(root, &v);
  other.join();
  EXPECT_EQ(state.load(), 2);
  // Unlocking what is not locked fails.
  EXPECT_FALSE(eval("semaphores.unlock(\"odbcConn\")", &v));
}

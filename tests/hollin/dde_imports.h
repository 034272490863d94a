// What hollin asks of DDEML and of its clock, seen through its imports.
// Every DdeInitializeA, DdeUninitialize, DdeClientTransaction and
// MsgWaitForMultipleObjects of a watched module is forwarded and recorded
// (thread, instance or time-out, DDEML's answer), and its GetTickCount64
// too, so that a test can make the module's time run faster or slower: a deadline of
// a minute then passes in seconds, its waits and time-outs shortened alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace hollin_test {

struct ImportCall {
  enum Kind { kStart, kEnd, kTransaction, kWait } kind;
  DWORD thread;  // the calling thread's id
  DWORD value;   // kStart, kEnd: the instance; kTransaction, kWait: the time-out asked for, ms
  bool ok;       // kEnd: DdeUninitialize answered TRUE
};

// Puts the recording functions in module's import table, once per module.
// They stay for the life of the process: a conversation thread that its
// call stopped waiting for may still call them after its case.
void watchImports(HMODULE module);

// Marks the log's end now; the calls recorded since a mark.
std::size_t importMark();
std::vector<ImportCall> importCallsSince(std::size_t mark);

// The instances started (new ones, not re-initialised) since the mark.
std::vector<DWORD> instancesStarted(std::size_t mark);
// The instances started since the mark and not yet ended, with TRUE, on
// the thread that started them, for messages ("" when there are none).
std::string instancesNotEnded(std::size_t mark);
// Polls, up to 30 s, until every instance started since the mark has ended.
bool waitForInstancesEnded(std::size_t mark);

// For the life of the object the watched modules' time runs `factor` times
// faster: GetTickCount64 reads that much more, and their waits and
// transactions wait that much less than they ask for (INFINITE stays).
class FastTime {
 public:
  explicit FastTime(unsigned factor);
  ~FastTime();
  FastTime(const FastTime&) = delete;
  FastTime& operator=(const FastTime&) = delete;
};

// The same the other way: their time runs `factor` times slower, so that a
// bound of a fraction of a second can be told from one half as long again.
class SlowTime {
 public:
  explicit SlowTime(unsigned factor);
  ~SlowTime();
  SlowTime(const SlowTime&) = delete;
  SlowTime& operator=(const SlowTime&) = delete;
};

}  // namespace hollin_test

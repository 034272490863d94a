// Starts the recording DDE server (hollin_ddeserver.exe, beside the test
// program) for one service and topic, waits until it has registered, reads
// back what it received, and ends it by its process handle.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hollin_test {

// One line of the server's log, unescaped.
struct ServerRecord {
  std::string kind;     // "connect", "request", "disconnect" or "answered late"
  std::string topic;    // connect and request
  std::string item;     // request
  unsigned format = 0;  // request: the clipboard format asked for
};

class DdeServerProcess {
 public:
  // `behaviour` is passed on: "" (answer every request), "--refuse",
  // "--refuse-connect", "--never", "--delay MS", "--stall MS" or "--stall
  // forever" (see ddeserver.cpp). Check running().
  DdeServerProcess(const std::string& service, const std::string& topic,
                   const std::string& behaviour = "");
  ~DdeServerProcess();
  DdeServerProcess(const DdeServerProcess&) = delete;
  DdeServerProcess& operator=(const DdeServerProcess&) = delete;

  bool running() const { return process_ != nullptr; }
  const std::string& failure() const { return failure_; }  // why it did not start
  const std::string& service() const { return service_; }
  const std::string& topic() const { return topic_; }

  // Everything the server recorded so far, in order, "ready" left out.
  std::vector<ServerRecord> records() const;
  // Polls, up to 30 s, until the server has recorded a line of that kind.
  bool waitForRecord(const std::string& kind) const;

  // Ends the server now; its records stay readable.
  void stop();

  // What reached the server since the previous call: a marker request of
  // the test's own, sent and answered now, closes the span, so traffic that
  // never came is known not to be still on its way. Connections and requests
  // only (the order of disconnections against later connections is not
  // fixed); the marker's own are left out. A lost marker shows as a record
  // of kind "marker lost".
  std::vector<ServerRecord> takeTraffic();

 private:
  std::string service_, topic_, logPath_;
  std::string failure_;
  HANDLE process_ = nullptr;
  std::size_t consumed_ = 0;  // records already handed out by takeTraffic
  int markers_ = 0;

  void sendMarker(const std::string& marker) const;
};

// Whether one of the records is of that kind.
bool hasRecord(const std::vector<ServerRecord>& records, const std::string& kind);

// The path of a file in this test program's folder.
std::string besideThisProgram(const std::string& file);

// The records one per line, for failure messages.
std::string describeTraffic(const std::vector<ServerRecord>& records);

// A name no other process of the run uses: prefix, process id, counter.
std::string uniqueName(const std::string& prefix);

}  // namespace hollin_test

// The test side of the recording DDE server: process start and end, and
// reading its log.
#include "dde_server_process.h"

#include <ddeml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include "vessory/polling.h"

namespace hollin_test {

// A test starts the server program through DdeServerProcess, which waits for the server's ready
// event, and learns what the server saw from the log file it writes. The log is parsed again from
// its start on each read, and takeTraffic remembers how many records it has handed out. Stopping
// the server leaves the log readable; the destructor stops it first and then deletes the file.
std::string besideThisProgram(const std::string& file) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  // Keeps the last separator. With none in the path, npos + 1 is 0 and the whole text goes, which
  // leaves a bare file name.
  dir.erase(dir.find_last_of("\\/") + 1);
  return dir + file;
}

bool hasRecord(const std::vector<ServerRecord>& records, const std::string& kind) {
  for (const ServerRecord& r : records)
    if (r.kind == kind) return true;
  return false;
}

namespace {

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there: "\x5C" at the end of the text passes, as 0 + 3 < 4, while a
    // cut-off escape is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += char(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Servers belong to a job that ends them when this process ends, however it
// ends, so a test that crashes leaves no server behind.
HANDLE serverJob() {
  // Created once and never closed here: Windows closes the handle when this process ends, and that
  // ends the servers. If creation fails it stays null and servers run outside a job.
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return job;
}

// An empty last field is dropped, so "connect" followed by a tab gives one field, and an empty
// line gives none. Readers must check the count before they index.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

}  // namespace

std::string describeTraffic(const std::vector<ServerRecord>& records) {
  std::string out;
  for (const ServerRecord& r : records) {
    out += r.kind + " [" + r.topic + "]";
    if (r.kind == "request") out += " [" + r.item + "] format " + std::to_string(r.format);
    out += "\n";
  }
  return out.empty() ? "(no traffic)\n" : out;
}

std::string uniqueName(const std::string& prefix) {
  static int counter = 0;
  // The "x" keeps the two numbers apart: process 12 with counter 3 gives "12x3", which process 1
  // with counter 23 cannot produce.
  return prefix + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++counter);
}

DdeServerProcess::DdeServerProcess(const std::string& service, const std::string& topic,
                                   const std::string& behaviour)
    : service_(service), topic_(topic) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  logPath_ = std::string(temp) + service + ".log";
  const std::string readyName = service + "Ready";
  // Must exist before the server starts, because the server only opens the event by name. It is
  // manual-reset and starts unset.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  std::string command = "\"" + besideThisProgram("hollin_ddeserver.exe") + "\" --service \"" +
                        service + "\" --topic \"" + topic + "\" --log \"" + logPath_ +
                        "\" --ready \"" + readyName + "\" " + behaviour;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    failure_ = "CreateProcess failed, error " + std::to_string(GetLastError());
    CloseHandle(ready);
    return;
  }
  if (serverJob()) AssignProcessToJobObject(serverJob(), pi.hProcess);
  CloseHandle(pi.hThread);
  // Ready when the event is set; a server that exits first failed. The
  // limit only keeps a broken server from hanging the run.
  HANDLE waitFor[] = {ready, pi.hProcess};
  // When both handles are signalled the lower index wins, so a server that got ready and then
  // exited still counts as started.
  const DWORD got = WaitForMultipleObjects(2, waitFor, FALSE, 30000);
  CloseHandle(ready);
  if (got == WAIT_OBJECT_0) {
    // Set on this path only, so running() is true just for a server that reported ready.
    process_ = pi.hProcess;
    return;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  failure_ = got == WAIT_OBJECT_0 + 1 ? "server exited with " + std::to_string(code)
                                      : "server did not register its service";
  // Reached after a time-out as well, when the server may still be running. For one that has
  // already exited the call changes nothing.
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
}

DdeServerProcess::~DdeServerProcess() {
  stop();
  DeleteFileA(logPath_.c_str());
}

void DdeServerProcess::stop() {
  // Makes a second call harmless, such as the destructor's after a test has stopped the server
  // itself.
  if (!process_) return;
  TerminateProcess(process_, 0);
  // Termination is not immediate. The server opens its log without sharing deletion, so the
  // destructor could not delete the file while the process still held it.
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

bool DdeServerProcess::waitForRecord(const std::string& kind) const {
  return vessory::pollUntil([&] { return hasRecord(records(), kind); }, std::chrono::seconds(30));
}

// Reports no failure: if the marker does not reach the log, takeTraffic finds it missing. The
// answer does not matter, since the server logs a request before it decides how to answer.
void DdeServerProcess::sendMarker(const std::string& marker) const {
  DWORD id = 0;
  if (DdeInitializeA(&id, nullptr, APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS, 0) !=
      DMLERR_NO_ERROR)
    return;
  HSZ service = DdeCreateStringHandleA(id, service_.c_str(), CP_WINANSI);
  HSZ topic = DdeCreateStringHandleA(id, topic_.c_str(), CP_WINANSI);
  HSZ item = DdeCreateStringHandleA(id, marker.c_str(), CP_WINANSI);
  if (HCONV conv = DdeConnect(id, service, topic, nullptr)) {
    if (HDDEDATA data =
            DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_REQUEST, 30000, nullptr))
      DdeFreeDataHandle(data);
    DdeDisconnect(conv);
  }
  DdeUninitialize(id);  // frees the string handles with the instance
}

std::vector<ServerRecord> DdeServerProcess::takeTraffic() {
  const std::string marker = "hollin-test-marker-" + std::to_string(++markers_);
  sendMarker(marker);
  const std::vector<ServerRecord> all = records();
  std::vector<ServerRecord> out;
  // For connect, request A, disconnect, connect, marker, the result is connect and request A, and
  // consumed_ moves on by 5. The marker's own disconnect may be logged later, and the next call
  // skips it.
  for (std::size_t i = consumed_; i < all.size(); ++i) {
    const ServerRecord& r = all[i];
    if (r.kind == "request" && r.item == marker) {
      if (!out.empty() && out.back().kind == "connect") out.pop_back();  // the marker's own
      consumed_ = i + 1;
      return out;
    }
    if (r.kind != "disconnect") out.push_back(r);
  }
  // consumed_ is left alone here, so the next call goes through the same records again.
  out.push_back(ServerRecord{"marker lost", "", marker, 0});
  return out;
}

std::vector<ServerRecord> DdeServerProcess::records() const {
  std::vector<ServerRecord> out;
  std::ifstream in(logPath_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    // "ready" is dropped here, so the positions that consumed_ counts are those of this list, not
    // lines of the file.
    if (f.empty() || f[0] == "ready") continue;
    ServerRecord r;
    r.kind = f[0];
    if (f.size() > 1) r.topic = unescaped(f[1]);
    if (f.size() > 2) r.item = unescaped(f[2]);
    if (f.size() > 3) r.format = unsigned(std::strtoul(f[3].c_str(), nullptr, 10));
    out.push_back(r);
  }
  return out;
}

}  // namespace hollin_test

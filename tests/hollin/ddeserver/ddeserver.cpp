// A DDE server for hollin's tests: registers a service and accepts one
// topic, both named on the command line, records every conversation and
// request it sees in a log file, and answers requests the way it is told.
// It pumps messages until the test ends it by its process handle.
//
//   hollin_ddeserver --service NAME --topic NAME --log PATH --ready EVENT
//                    [--refuse | --refuse-connect | --never | --delay MS |
//                     --vanish | --size BYTES] [--stall MS | --stall forever]
//
// --refuse          requests get no data (the client sees DDE_FNOTPROCESSED)
// --refuse-connect  no conversation is accepted
// --never           requests are blocked and never answered
// --delay MS        requests are answered after MS milliseconds
// --vanish          a request is left unanswered and the conversation's
//                   window destroyed (the server itself goes on)
// --size BYTES      requests are answered with that many bytes
// --stall MS        once registered, no message of any window of the server
//                   is answered for MS milliseconds ("forever": never), so
//                   every DDEML connect broadcast of the machine waits on it
//
// The named event EVENT is set once the service is registered. Log lines
// (tab-separated, each written whole and at once, so a reader sees only
// complete lines):
//   connect<TAB>TOPIC
//   request<TAB>TOPIC<TAB>ITEM<TAB>FORMAT
//   disconnect
//   answered late    (--delay: the blocked request has been answered)
// Texts are escaped: bytes below 0x20, from 0x7F up, and "\" as \xNN.
#include <windows.h>
// ddeml.h builds on the types of windows.h.
#include <ddeml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Answer { data, refuse, never, delayed, vanish };

struct Settings {
  std::string service, topic, log, ready;
  Answer answer = Answer::data;
  bool refuseConnect = false;
  UINT delayMs = 0;
  DWORD answerBytes = 0;  // 0: the text "answer"
  DWORD stallMs = 0;      // INFINITE: never pumps
};

Settings settings;
DWORD instance = 0;
HANDLE logFile = INVALID_HANDLE_VALUE;
HSZ topicName = nullptr;
HCONV blockedConversation = nullptr;  // the conversation a delayed request waits on
bool releasing = false;               // the delayed request is being answered now

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string textOf(HSZ hsz) {
  char buf[1024] = {};
  DdeQueryStringA(instance, hsz, buf, sizeof buf, CP_WINANSI);
  return buf;
}

void record(const std::string& line) {
  const std::string whole = line + "\n";
  DWORD written = 0;
  WriteFile(logFile, whole.data(), DWORD(whole.size()), &written, nullptr);
}

HDDEDATA answerData(HSZ item) {
  static const char text[] = "answer";
  if (settings.answerBytes == 0)
    return DdeCreateDataHandle(instance, (BYTE*)text, sizeof text, 0, item, CF_TEXT, 0);
  // Made empty and filled in place, so the server holds no copy of its own.
  const HDDEDATA data =
      DdeCreateDataHandle(instance, nullptr, settings.answerBytes, 0, item, CF_TEXT, 0);
  DWORD size = 0;
  if (BYTE* bytes = data ? DdeAccessData(data, &size) : nullptr) {
    std::memset(bytes, 'a', size);
    DdeUnaccessData(data);
  }
  return data;
}

// Destroys the conversation's window once the callback has returned.
constexpr UINT kVanish = WM_APP + 1;

void CALLBACK releaseBlocked(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  releasing = true;
  DdeEnableCallback(instance, blockedConversation, EC_ENABLEALL);
  releasing = false;
  record("answered late");
}

HDDEDATA CALLBACK serve(UINT type, UINT format, HCONV conv, HSZ topic, HSZ item, HDDEDATA,
                        ULONG_PTR, ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      record("connect\t" + escaped(textOf(topic)));
      if (settings.refuseConnect) return nullptr;
      return (HDDEDATA)(UINT_PTR)(DdeCmpStringHandles(topic, topicName) == 0);
    case XTYP_REQUEST:
      if (releasing) return answerData(item);
      record("request\t" + escaped(textOf(topic)) + "\t" + escaped(textOf(item)) + "\t" +
             std::to_string(format));
      switch (settings.answer) {
        case Answer::data:
          return answerData(item);
        case Answer::refuse:
          return nullptr;
        case Answer::never:
          return CBR_BLOCK;
        case Answer::delayed:
          blockedConversation = conv;
          SetTimer(nullptr, 0, settings.delayMs, releaseBlocked);
          return CBR_BLOCK;
        case Answer::vanish: {
          CONVINFO info{};
          info.cb = sizeof info;
          if (DdeQueryConvInfo(conv, QID_SYNC, &info))
            PostThreadMessageA(GetCurrentThreadId(), kVanish, WPARAM(info.hwnd), 0);
          return CBR_BLOCK;
        }
      }
      return nullptr;
    case XTYP_DISCONNECT:
      record("disconnect");
      return nullptr;
    default:
      return nullptr;
  }
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--service" && hasValue)
      settings.service = argv[++i];
    else if (a == "--topic" && hasValue)
      settings.topic = argv[++i];
    else if (a == "--log" && hasValue)
      settings.log = argv[++i];
    else if (a == "--ready" && hasValue)
      settings.ready = argv[++i];
    else if (a == "--delay" && hasValue) {
      settings.answer = Answer::delayed;
      settings.delayMs = UINT(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--stall" && hasValue) {
      const std::string ms = argv[++i];
      settings.stallMs = ms == "forever" ? INFINITE : DWORD(std::strtoul(ms.c_str(), nullptr, 10));
    } else if (a == "--size" && hasValue) {
      settings.answerBytes = DWORD(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--vanish")
      settings.answer = Answer::vanish;
    else if (a == "--refuse")
      settings.answer = Answer::refuse;
    else if (a == "--never")
      settings.answer = Answer::never;
    else if (a == "--refuse-connect")
      settings.refuseConnect = true;
    else
      return false;
  }
  return !settings.service.empty() && !settings.topic.empty() && !settings.log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr,
                 "usage: hollin_ddeserver --service NAME --topic NAME --log PATH "
                 "[--ready EVENT] [--refuse|--refuse-connect|--never|--delay MS] "
                 "[--stall MS|forever]\n");
    return 2;
  }
  logFile = CreateFileA(settings.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (logFile == INVALID_HANDLE_VALUE) return 3;
  if (DdeInitializeA(&instance, serve,
                     APPCLASS_STANDARD | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS,
                     0) != DMLERR_NO_ERROR)
    return 4;
  const HSZ serviceName = DdeCreateStringHandleA(instance, settings.service.c_str(), CP_WINANSI);
  topicName = DdeCreateStringHandleA(instance, settings.topic.c_str(), CP_WINANSI);
  if (!serviceName || !topicName || !DdeNameService(instance, serviceName, nullptr, DNS_REGISTER))
    return 5;
  record("ready");
  if (!settings.ready.empty()) {
    if (HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, settings.ready.c_str())) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }
  // Not a timer: nothing of this thread runs while it stalls.
  if (settings.stallMs) Sleep(settings.stallMs);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kVanish) {
      DestroyWindow(HWND(msg.wParam));
      record("vanished");
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

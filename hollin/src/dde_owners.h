// Owner types for the DDEML resources of one request: the instance, string
// handles, the conversation and a transaction's data. Each gives back what it
// holds when it goes out of scope, so every early return of SendDDE frees
// exactly what was made so far, in reverse order of making.
#pragma once

#include <windows.h>
// ddeml.h builds on the types of windows.h.
#include <ddeml.h>

namespace hollin {

// A DDEML instance number; DdeUninitialize when the owner ends.
class DdeInstance {
 public:
  DdeInstance() noexcept = default;
  ~DdeInstance() { reset(); }
  DdeInstance(const DdeInstance&) = delete;
  DdeInstance& operator=(const DdeInstance&) = delete;

  DWORD get() const noexcept { return id_; }
  // The number for DdeInitializeA to fill in or re-initialise in place.
  DWORD* inPlace() noexcept { return &id_; }
  void reset() noexcept {
    if (id_) DdeUninitialize(id_);
    id_ = 0;
  }

 private:
  DWORD id_ = 0;  // 0: no instance
};

// A string handle of an instance, made with CP_WINANSI; freed on destruction.
class DdeString {
 public:
  DdeString(DWORD instance, const char* text) noexcept
      : instance_(instance), hsz_(DdeCreateStringHandleA(instance, text, CP_WINANSI)) {}
  ~DdeString() {
    if (hsz_) DdeFreeStringHandle(instance_, hsz_);
  }
  DdeString(const DdeString&) = delete;
  DdeString& operator=(const DdeString&) = delete;

  HSZ get() const noexcept { return hsz_; }
  explicit operator bool() const noexcept { return hsz_ != nullptr; }

 private:
  DWORD instance_;
  HSZ hsz_;  // null when DDEML could not make the handle
};

// A client conversation; DdeDisconnect on destruction.
class DdeConversation {
 public:
  DdeConversation(DWORD instance, HSZ service, HSZ topic) noexcept
      : hconv_(DdeConnect(instance, service, topic, nullptr)) {}
  ~DdeConversation() {
    if (hconv_) DdeDisconnect(hconv_);
  }
  DdeConversation(const DdeConversation&) = delete;
  DdeConversation& operator=(const DdeConversation&) = delete;

  HCONV get() const noexcept { return hconv_; }
  explicit operator bool() const noexcept { return hconv_ != nullptr; }

 private:
  HCONV hconv_;  // null when no server answered
};

// Data a synchronous transaction handed back; the client owns it.
class DdeData {
 public:
  explicit DdeData(HDDEDATA data) noexcept : data_(data) {}
  ~DdeData() {
    if (data_) DdeFreeDataHandle(data_);
  }
  DdeData(const DdeData&) = delete;
  DdeData& operator=(const DdeData&) = delete;

 private:
  HDDEDATA data_;
};

}  // namespace hollin

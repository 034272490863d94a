// The text of one statement attempt: messages and "{error}" lines go into
// the host handle at once; form text's rows are collected and handed to the
// host in large runs, because one host call per value and separator would
// cost more than the fetch. Anything appended flushes what was collected
// first, so the text keeps the order in which it was written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host_session.h"

namespace sablewick {

class AttemptText {
 public:
  AttemptText(const HostServices* host, ValueHandle text) noexcept : host_(host), text_(text) {}

  ValueHandle handle() const noexcept { return text_; }
  // Appends a message; what was collected goes in before it.
  void append(const char* s) {
    flush();
    if (!refused_) refused_ = !extension::pushstringonhandle(host_, s, text_);
  }
  // Form text: bytes of the rows, handed over once enough have gathered.
  void collect(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!refused_ && !pending_.empty())
      refused_ = !extension::pushbytesonhandle(host_, pending_.data(), pending_.size(), text_);
    pending_.clear();
  }
  // The host refused to grow the text (the loss is noted for the calling
  // thread): the result cannot be whole, and nothing more is offered.
  bool refused() const noexcept { return refused_; }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  const HostServices* host_;
  ValueHandle text_;
  std::string pending_;  // bytes not yet in text_
  bool refused_ = false;
};

}  // namespace sablewick

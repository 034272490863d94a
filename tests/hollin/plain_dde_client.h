// A plain DDEML client making the steps of one DDEExecute on the calling
// thread: start an instance, connect, request the item as CF_TEXT with the
// same minute's time-out, disconnect, end the instance. The yardstick of
// hollin's tests and benchmark.
#pragma once

#include <string>

namespace hollin_test {

// True when the request was answered with data.
bool plainDdeRequest(const std::string& service, const std::string& topic, const std::string& item);

}  // namespace hollin_test

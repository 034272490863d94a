// The one bounded wait of the tests for something another thread, process
// or server brings about: a case asks, sleeps a little, and asks again until
// the answer comes or its limit has passed.
#pragma once

#include <chrono>
#include <functional>

namespace vessory {

// Asks done() at once and then every `every` until it answers true or
// `limit` has passed on the tick count (it is asked once more then); true
// when it answered true. The calling thread pumps no messages meanwhile.
bool pollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20),
               std::chrono::milliseconds every = std::chrono::milliseconds(50));

}  // namespace vessory

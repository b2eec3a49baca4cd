// The one bounded wait of the tests: a condition polled until it holds or
// the bound passes, so that a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>

namespace kv30test {

using Seconds = std::chrono::duration<double>;

// What the waiting thread does between two looks at the condition.
enum class Between {
  Sleep,    // a few milliseconds: the condition is another thread's or process's
  RunLoop,  // a slice of its own run loop in the default mode, so that its sources fire
};

// Looks at done() until it holds or the bound passes; returns its last answer.
bool waitUntil(const std::function<bool()>& done, Seconds bound = Seconds(5), Between between = Between::Sleep);

}  // namespace kv30test

// Time limits for the tests whose property is a time. A test sets one only where the time is
// what it checks, measured around the code under test alone: the time it should take, plus room
// for a slow, loaded machine with two processors. The end-to-end tests have the same rule in
// tests/e2e/lib.sh (time_limit_ms).
#pragma once

#include <chrono>

namespace portcheck {

/// The limit for something that should take `expected`: half as much again, and half a second.
constexpr std::chrono::milliseconds timeLimit(std::chrono::milliseconds expected) {
    return expected * 3 / 2 + std::chrono::milliseconds(500);
}

}  // namespace portcheck

// Millisecond tick counter and sleeps.
#pragma once
#include <cstdint>

namespace qor {

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick counter.
uint32_t TickCount();
// Milliseconds of the monotonic clock, without wrap.
uint64_t TickCount64();
void SleepMs(uint32_t ms);

} // namespace qor

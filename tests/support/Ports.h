// Loopback ports for the tests.
#pragma once

namespace qortest {

// A port of 127.0.0.1 that nothing listens on at the moment of the call
// (the system's pick for an ephemeral bind); 0 when none could be had.
int FreeLoopbackPort();

} // namespace qortest

// Loopback ports for the tests.
#pragma once

namespace qortest {

// A port of 127.0.0.1 that nothing uses at the moment of the call, chosen
// at random below the system's ephemeral range so that no connection of a
// test running alongside can take it before the caller binds it; 0 when
// none could be had.
int FreeLoopbackPort();

} // namespace qortest

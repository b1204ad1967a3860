// Loopback ports for the tests.
#pragma once

namespace qortest {

// A port of 127.0.0.1 that nothing uses at the moment of the call, chosen
// at random below the system's ephemeral range so that no connection of a
// test running alongside can take it before the caller binds it; 0 when
// none could be had.
int FreeLoopbackPort();

// A listening socket of 127.0.0.1 on a port the system picks, which never
// accepts: a server that takes a connection and never says a word, and a
// port no other socket can listen on while it lives.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // The port it listens on; 0 when it could not be set up.
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace qortest

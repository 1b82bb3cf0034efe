#pragma once
// A receive that fails once on demand: linked into a test program, it stands in
// for the datagram receive calls (interposed on Linux; on Windows through the
// table of datagram calls of common/sys_posix.h) and passes every other call on.

#include <cerrno>
#include <vector>

namespace korva_test {

// The errors with which a datagram receive reports an earlier send: to a closed
// port (both forms), and on Windows one whose time to live ran out.
inline std::vector<int> datagram_send_reports() {
#ifdef _WIN32
    return {ECONNRESET, ECONNREFUSED, ENETRESET};
#else
    return {ECONNRESET, ECONNREFUSED};
#endif
}

// The next recvmsg or recvmmsg on fd fails with err, once; the datagrams queued
// stay in the socket.
void fail_next_receive(int fd, int err);
// Receives failed so far.
int receive_failures_made();

} // namespace korva_test

// The Windows system shims, under Wine.
#include <windows.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allowed_cores.h"
#include "common/smart_utils.h"
#include "common/sys_posix.h"
#include "common/time_info.h"
#include "log_capture.h"
#include "sock_test_util.h"
#include "utils/sys_utils.h"
#include "utils/udp_socket.h"

using namespace nm_tarn_api;
using korva_test::log_capture;

namespace {

// First in the binary: no reactor and no other socket has started the socket library yet.
TEST(SockService, UdpSocketBeforeAnyReactor) {
    udp_socket rx(-1, AF_INET), tx(-1, AF_INET);
    ASSERT_EQ(E_OK, rx.init());
    ASSERT_EQ(E_OK, rx.set_unblock());
    ASSERT_EQ(E_OK, rx.bind_addr(0, "127.0.0.1"));
    ASSERT_EQ(E_OK, tx.init());
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    // Binding to port 0 let the system choose the port, so the sender has to learn it from the
    // bound socket.
    ASSERT_EQ(0, getsockname(rx.get_sock_fd(), reinterpret_cast<sockaddr*>(&a), &len));
    tx.set_dest_info("127.0.0.1", ntohs(a.sin_port));

    // Nothing queued: a would-block, which is not an error.
    std::vector<char> buf(64);
    iovec iov{buf.data(), buf.size()};
    sockaddr_in src{};
    ASSERT_EQ(0, rx.init_multi_recv_buffer(&iov, 1, &src));
    uint32_t lens[1] = {};
    EXPECT_EQ(0, rx.recv_multi_from(lens, 1));

    ASSERT_EQ(5, tx.send_to_dest("hello", 5));
    // The receiver is non-blocking, so a receive straight after the send could still find nothing
    // and return 0, as it did above.
    ASSERT_TRUE(korva_test::wait_readable(rx.get_sock_fd(), 5000));
    EXPECT_EQ(1, rx.recv_multi_from(lens, 1));
    EXPECT_EQ(5u, lens[0]);
}

// The mask the affinity shim computes, and one live pin read back.
TEST(Affinity, MaskAndLivePin) {
    // The mask is the core's bit, taken modulo 32, together with bit 0: core 3 gives 0x8 | 0x1 =
    // 0x9, and core 35 wraps to 3 and gives the same. A negative core gives 0, meaning no pin.
    struct {
        int core;
        uint32_t mask;
    } cases[] = {{3, 0x9}, {35, 0x9}, {0, 0x1}, {31, 0x80000001u}, {-1, 0}, {-40, 0}};
    for (auto& c : cases) {
        EXPECT_EQ(c.mask, cpu_affinity_mask(c.core)) << c.core;
    }

    // The live pin on the cores this process may use, whichever they are: the
    // thread starts on the lowest and is pinned to the highest, whose mask
    // (with core 0) the system refuses when it is not all allowed.
    DWORD_PTR proc_mask = 0, sys_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &proc_mask, &sys_mask));
    std::vector<int> cores;
    for (const int c : korva_test::allowed_cores()) {
        // Cores from 32 up are left out because the mask wraps there: core 35 would be pinned as
        // core 3, which this process may not be allowed to use.
        if (c < 32) {
            cores.push_back(c);
        }
    }
    ASSERT_FALSE(cores.empty());
    const DWORD_PTR start = DWORD_PTR{1} << cores.front();
    const DWORD_PTR pin = cpu_affinity_mask(cores.back());
    // A mask with a bit outside the process mask is refused and the thread keeps its old one. With
    // cores 2 and 3 allowed (0xC), pinning to 3 asks for 0x9, bit 0 is not allowed, and the start
    // mask 0x4 stays. With cores 0 to 3 allowed, 0x9 is taken.
    const DWORD_PTR want = (pin & ~proc_mask) == 0 ? pin : start;
    std::atomic<bool> go{false};
    std::thread t([&] {
        // The thread idles here so that it is still alive while its affinity is set and read
        // through its handle.
        while (!go.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The native handle is a pthread_t here, and the Windows affinity calls need the thread's
    // HANDLE.
    const HANDLE h = reinterpret_cast<HANDLE>(pthread_gethandle(t.native_handle()));
    ASSERT_NE(0u, SetThreadAffinityMask(h, start));
    bind_thread_to_cpu(&t, -1); // a negative core leaves the thread as it is
    // Windows has no plain getter for a thread's mask, but setting one returns the previous mask.
    // Setting start again therefore reads the mask without changing it, and shows that -1 had no
    // effect.
    EXPECT_EQ(start, SetThreadAffinityMask(h, start));
    bind_thread_to_cpu(&t, cores.back());
    EXPECT_EQ(want, SetThreadAffinityMask(h, proc_mask)) << "core " << cores.back(); // the previous mask
    // The flag has to be set before the join, or the thread would loop on and the join would not
    // return.
    go.store(true, std::memory_order_release);
    t.join();
}

bool is_dir(const std::string& p) {
    const DWORD a = GetFileAttributesA(p.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing path
    // would pass for a directory without the first test.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(CreateRecursiveDir, Table) {
    // The paths are relative to the working directory, which must not hold these names yet: _mkdir
    // returns -1 for a directory that exists. With "a" in place, the next call has to accept an
    // existing parent and add just "b".
    ASSERT_EQ(0, _mkdir("a"));
    EXPECT_EQ(E_OK, create_recursive_dir_ex("a/b", 0));
    EXPECT_TRUE(is_dir("a/b"));

    // A regular file stands where a directory is needed, so nothing can be created below it. The
    // temporary stream closes the file at the end of this statement.
    std::ofstream("blocker") << "x";
    // This failure is looked for on standard output, not in the log capture the other tests use.
    testing::internal::CaptureStdout();
    EXPECT_EQ(E_MKDIR, create_recursive_dir_ex("blocker/x/y", 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("|_mkdir ret=-1,sys_call_no=")) << out;
    EXPECT_FALSE(is_dir("blocker/x"));

    EXPECT_EQ(E_BAD_ARG, create_recursive_dir_ex(nullptr, 0));

    EXPECT_EQ(E_OK, create_recursive_dir_ex("/lead/one", 0)); // made under the working directory
    EXPECT_TRUE(is_dir("lead/one"));
    // The parent is made first because a single _mkdir cannot create a missing parent.
    ASSERT_EQ(0, _mkdir("c"));
    EXPECT_EQ(E_OK, create_recursive_dir_ex("c\\d", 0)); // no split at '\\': one _mkdir of the whole
    EXPECT_TRUE(is_dir("c/d"));
}

TEST(ExePath, OwnPathAndCutPath) {
    char buf[MAX_PATH];
    ASSERT_NE(nullptr, get_cur_exe_path(buf, sizeof(buf)));
    const std::string path = buf;
    char expect[MAX_PATH];
    // The system's own answer is the reference, so the shim's path has to match it character for
    // character.
    ASSERT_GT(GetModuleFileNameA(nullptr, expect, sizeof(expect)), 0u);
    EXPECT_EQ(std::string(expect), path);
    EXPECT_NE(std::string::npos, path.find("win_shims_test.exe")) << path;
    EXPECT_TRUE(is_not_directory(path.c_str()));

    char small[MAX_PATH];
    // The size passed counts the terminator: a path of 20 characters fails with 20 and succeeds
    // with 21, the smallest size that fits.
    EXPECT_EQ(nullptr, get_cur_exe_path(small, static_cast<uint32_t>(path.size()))); // no room for the NUL
    EXPECT_NE(nullptr, get_cur_exe_path(small, static_cast<uint32_t>(path.size() + 1)));
}

TEST(DateTime, MillisecondClock) {
    for (int i = 0; i < 20; ++i) {
        smart_tm t{};
        time_info::get_date_time(t, false);
        SYSTEMTIME st;
        // The year is compared with the system's local time, not UTC.
        GetLocalTime(&st);
        // The nanosecond field repeats the millisecond part at a finer scale and adds no
        // precision: 250 ms gives 250000000.
        EXPECT_EQ(t.nanosecond, t.millisecond * 1000000ULL);
        EXPECT_LT(t.millisecond, 1000u);
        EXPECT_EQ(static_cast<int>(st.wYear), t.year);
        EXPECT_GE(t.month, 1);
        EXPECT_LE(t.month, 12);
    }
}

// Returns names and type codes in the order readdir gives them. A directory that can't be opened
// gives an empty list, which the caller's count check then reports.
std::vector<std::pair<std::string, int>> list_all(const char* dir) {
    std::vector<std::pair<std::string, int>> got;
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return got;
    }
    while (dirent* e = readdir(d)) {
        // The name is copied into a string at once, so the list does not depend on an entry
        // staying valid after the next readdir.
        got.emplace_back(e->d_name, e->d_type);
    }
    EXPECT_EQ(nullptr, readdir(d)); // stays at the end
    EXPECT_EQ(0, closedir(d));
    return got;
}

TEST(Listing, EntriesTypesAndFailures) {
    ASSERT_EQ(0, _mkdir("list"));
    std::ofstream("list/f.log") << "x";
    WIN32_FIND_DATAA first;
    // FindFirstFile hands over the first entry as it opens the search, so a listing that went
    // straight on to the next one would lose it. The name kept here is compared with the first one
    // listed.
    HANDLE h = FindFirstFileA("list\\*.*", &first);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    FindClose(h);

    // ".", ".." and the file: three entries, the one FindFirstFile finds first.
    const auto got = list_all("list");
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(std::string(first.cFileName), got[0].first);
    using entry_set = std::set<std::pair<std::string, int>>;
    // Directories have type 2 and the plain file type 1. The comparison is by set, so the order
    // after the first entry does not matter.
    const entry_set want{{".", 2}, {"..", 2}, {"f.log", 1}};
    EXPECT_EQ(want, entry_set(got.begin(), got.end()));

    // Clearing first makes sure that the warning found below comes from this opendir.
    log_capture().clear();
    EXPECT_EQ(nullptr, opendir("no_such_dir"));
    EXPECT_TRUE(log_capture().contains("FindFirstFile failed (")) << "WARN line";
    EXPECT_EQ(nullptr, readdir(nullptr));
    EXPECT_EQ(-1, closedir(nullptr));

    // False covers both a missing path and a directory; true needs something that exists and is
    // not a directory.
    EXPECT_FALSE(is_not_directory("no_such_dir/x"));
    EXPECT_FALSE(is_not_directory("list"));
    EXPECT_TRUE(is_not_directory("list/f.log"));
}

// Two listings open at once (two log targets rotating) each see only their own entries.
TEST(Listing, InterleavedListings) {
    ASSERT_EQ(0, _mkdir("one"));
    ASSERT_EQ(0, _mkdir("two"));
    for (const char* f : {"one/a1", "one/a2", "one/a3", "two/b1", "two/b2"}) {
        std::ofstream(f) << "x";
    }
    DIR* d1 = opendir("one");
    DIR* d2 = opendir("two");
    ASSERT_NE(nullptr, d1);
    ASSERT_NE(nullptr, d2);
    std::set<std::string> s1, s2;
    bool more1 = true, more2 = true;
    // Reading alternates between the two, one entry a round, so state shared by the listings would
    // mix their names. "two" has four entries with the dots and ends in round five; "one" has five
    // and ends in round six.
    while (more1 || more2) {
        if (more1) {
            dirent* e = readdir(d1);
            more1 = e != nullptr;
            if (more1) {
                // The insert fails on a name already seen. The set comparison at the end would
                // hide such a repeat.
                EXPECT_TRUE(s1.insert(e->d_name).second) << e->d_name;
            }
        }
        if (more2) {
            dirent* e = readdir(d2);
            more2 = e != nullptr;
            if (more2) {
                EXPECT_TRUE(s2.insert(e->d_name).second) << e->d_name;
            }
        }
    }
    EXPECT_EQ(0, closedir(d1));
    EXPECT_EQ(0, closedir(d2));
    EXPECT_EQ((std::set<std::string>{".", "..", "a1", "a2", "a3"}), s1);
    EXPECT_EQ((std::set<std::string>{".", "..", "b1", "b2"}), s2);
}

// A bound receiver on 127.0.0.1 and a sender aimed at it.
struct udp_pair {
    int rx = -1, tx = -1;
    sockaddr_in to{};
    udp_pair() {
        // Winsock refuses to create a socket until the library has been started, so this comes
        // before the first socket call.
        init_sock_service();
        rx = static_cast<int>(socket(AF_INET, SOCK_DGRAM, 0));
        tx = static_cast<int>(socket(AF_INET, SOCK_DGRAM, 0));
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // The address goes in with port 0, and getsockname then overwrites it with the port
        // chosen, so the same struct serves as the destination for sends.
        EXPECT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
        socklen_t len = sizeof(to);
        EXPECT_EQ(0, getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len));
        // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
        DWORD wait_ms = 3000; // a receive that should not block fails the test instead of hanging it
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait_ms, sizeof(wait_ms));
    }
    ~udp_pair() {
        close_socket(rx);
        close_socket(tx);
    }
    void send(const std::string& d) const {
        // A failed ASSERT returns from this helper alone; the calling test records the failure and
        // carries on.
        ASSERT_EQ(static_cast<ssize_t>(d.size()),
                  sendto(tx, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    }
};

// Receive slots whose headers point into the sibling vectors. The vectors get their full size
// before the loop takes addresses, so they must not grow afterwards, and a copy would still point
// at the storage of the batch it came from.
struct batch {
    std::vector<std::vector<char>> bufs;
    std::vector<iovec> iov;
    std::vector<sockaddr_in> src;
    std::vector<mmsghdr> entries;
    explicit batch(size_t n, size_t len = 2048) : bufs(n, std::vector<char>(len)), iov(n), src(n), entries(n) {
        for (size_t i = 0; i < n; ++i) {
            iov[i] = {bufs[i].data(), len};
            entries[i] = {};
            entries[i].msg_hdr.msg_name = &src[i];
            // On input this is the room for the sender's address; left at 0, there would be none.
            entries[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            entries[i].msg_hdr.msg_iov = &iov[i];
            entries[i].msg_hdr.msg_iovlen = 1;
        }
    }
};

TEST(BatchIo, ReceiveStopsAtAnEmptyDatagram) {
    udp_pair p;
    for (const char* d : {"aa", "bbb", "", "dddd"}) {
        p.send(d);
    }
    ASSERT_TRUE(korva_test::wait_readable(p.rx, 5000));
    // Being readable shows that one datagram has arrived, not all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // all four queued
    batch b(4);
    // The empty datagram is taken from the queue but not counted: the result is 2, slot 2 has
    // length 0, and the next call starts with "dddd" in slot 0.
    EXPECT_EQ(2, recvmmsg_compat(p.rx, b.entries.data(), 4, MSG_DONTWAIT));
    EXPECT_EQ(2u, b.entries[0].msg_len);
    EXPECT_EQ(3u, b.entries[1].msg_len);
    EXPECT_EQ(0u, b.entries[2].msg_len);
    EXPECT_EQ(1, recvmmsg_compat(p.rx, b.entries.data(), 4, MSG_DONTWAIT)); // "dddd", then would-block
    EXPECT_EQ(4u, b.entries[0].msg_len);
    // With nothing received at all, the would-block shows as -1 and errno. The call before met it
    // after one datagram and returned 1.
    EXPECT_EQ(-1, recvmmsg_compat(p.rx, b.entries.data(), 4, MSG_DONTWAIT));
    EXPECT_EQ(EAGAIN, errno);
}

// Each call sets a slot's flags afresh: after a cut datagram the next one is whole.
TEST(BatchIo, ACutDatagramMarksItsSlotForThatReceiveOnly) {
    udp_pair p;
    p.send(std::string(3000, 'c'));
    p.send("whole");
    ASSERT_TRUE(korva_test::wait_readable(p.rx, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    batch b(1, 2048);
    // 3000 bytes into a 2048-byte slot: the other 952 are discarded with the datagram, so the next
    // receive gets "whole" and not the tail.
    ASSERT_EQ(2048, recvmsg_compat(p.rx, &b.entries[0].msg_hdr, MSG_DONTWAIT));
    EXPECT_NE(0, b.entries[0].msg_hdr.msg_flags & MSG_TRUNC);
    ASSERT_EQ(5, recvmsg_compat(p.rx, &b.entries[0].msg_hdr, MSG_DONTWAIT));
    EXPECT_EQ(0, b.entries[0].msg_hdr.msg_flags);
}

// Winsock would report a send to a closed port as WSAECONNRESET on a later
// receive; every datagram socket turns that off (Wine, whose sockets are Linux
// ones, reports nothing either way). A receive after such a send finds the next
// datagram, not an error.
TEST(PortUnreachable, ARefusedSendIsNotReportedOnTheNextReceive) {
    log_capture().clear();
    udp_socket rx(-1, AF_INET), peer(-1, AF_INET);
    ASSERT_EQ(E_OK, rx.init());
    ASSERT_EQ(E_OK, rx.set_unblock());
    ASSERT_EQ(E_OK, rx.bind_addr(0, "127.0.0.1"));
    sockaddr_in closed{};
    {
        // The socket lives just for this block. Its address is kept as one that was valid a moment
        // ago and has no receiver behind it when the send goes out.
        udp_socket dead(-1, AF_INET);
        ASSERT_EQ(E_OK, dead.init());
        ASSERT_EQ(E_OK, dead.bind_addr(0, "127.0.0.1"));
        socklen_t len = sizeof(closed);
        ASSERT_EQ(0, getsockname(dead.get_sock_fd(), reinterpret_cast<sockaddr*>(&closed), &len));
    }
    EXPECT_FALSE(log_capture().contains("SIO_UDP_CONNRESET failed"));
    ASSERT_EQ(4, rx.send_to("ping", 4, reinterpret_cast<const sockaddr*>(&closed)));
    // Leaves time for a port-unreachable reply to reach rx before the next datagram is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ASSERT_EQ(E_OK, peer.init());
    sockaddr_in at{};
    socklen_t len = sizeof(at);
    ASSERT_EQ(0, getsockname(rx.get_sock_fd(), reinterpret_cast<sockaddr*>(&at), &len));
    ASSERT_EQ(5, peer.send_to("after", 5, reinterpret_cast<const sockaddr*>(&at)));
    ASSERT_TRUE(korva_test::wait_readable(rx.get_sock_fd(), 5000));
    char buf[16] = {};
    sockaddr_in from{};
    EXPECT_EQ(5, rx.recv_from(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from)));
    EXPECT_EQ(std::string("after"), std::string(buf, 5));
}

TEST(BatchIo, ReceiveWithoutNoWaitKeepsTheSocketsMode) {
    udp_pair p;
    ASSERT_EQ(E_OK, set_block_flag(p.rx, false));
    batch b(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, recvmsg_compat(p.rx, &b.entries[0].msg_hdr, 0));
    EXPECT_EQ(EAGAIN, errno);
    // The first call must not have switched the socket to blocking on its way, which a single
    // receive would not show.
    EXPECT_EQ(-1, recvmsg_compat(p.rx, &b.entries[0].msg_hdr, 0)); // still non-blocking
    EXPECT_EQ(EAGAIN, errno);
    // The pair's receive timeout is 3 s, so even one receive that blocked would push the total
    // past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    msghdr none{};
    // A null header and one without pieces both return 0, not a would-block, although the queue is
    // empty here too.
    EXPECT_EQ(0, recvmsg_compat(p.rx, nullptr, 0));
    EXPECT_EQ(0, recvmsg_compat(p.rx, &none, 0)); // no pieces
}

TEST(BatchIo, SendStopsAtTheFirstFailure) {
    udp_pair p;
    // An IPv4 UDP datagram carries at most 65507 bytes of payload, so 70000 fails whatever the
    // buffer sizes are.
    std::string ten(10, 't'), huge(70000, 'h'); // more than a datagram holds
    iovec pieces[3] = {{ten.data(), ten.size()}, {huge.data(), huge.size()}, {ten.data(), ten.size()}};
    std::vector<mmsghdr> e(3);
    for (int i = 0; i < 3; ++i) {
        e[i] = {};
        e[i].msg_hdr.msg_name = &p.to;
        e[i].msg_hdr.msg_namelen = sizeof(p.to);
        e[i].msg_hdr.msg_iov = &pieces[i];
        e[i].msg_hdr.msg_iovlen = 1;
    }
    // The count covers the messages before the failure. Going on past the huge one would have sent
    // the third as well and given 2.
    EXPECT_EQ(1, sendmmsg_compat(p.tx, e.data(), 3, 0));
    EXPECT_EQ(10u, e[0].msg_len);
    // Starting at the message that failed, none has gone out before the error, so the caller sees
    // it in errno instead of a count.
    EXPECT_EQ(-1, sendmmsg_compat(p.tx, e.data() + 1, 2, 0)); // the first one fails: -1
    EXPECT_EQ(EMSGSIZE, errno);
    EXPECT_EQ(0, sendmsg_compat(p.tx, nullptr, 0));
}

TEST(BatchIo, SendOfMorePiecesThanTheLimitSendsNothing) {
    udp_pair p;
    char byte = 'x';
    // All pieces point at the same byte, so the length of the datagram equals the number of
    // pieces.
    std::vector<iovec> pieces(k_max_send_pieces + 1, iovec{&byte, 1});
    msghdr h{};
    h.msg_name = &p.to;
    h.msg_namelen = sizeof(p.to);
    h.msg_iov = pieces.data();
    h.msg_iovlen = pieces.size();
    EXPECT_EQ(-1, sendmsg_compat(p.tx, &h, MSG_DONTWAIT));
    // Silence for 200 ms shows that the refused send did not put out a shortened datagram either.
    EXPECT_FALSE(korva_test::wait_readable(p.rx, 200));

    h.msg_iovlen = k_max_send_pieces; // the limit itself is one gathered datagram
    EXPECT_EQ(static_cast<int64_t>(k_max_send_pieces), sendmsg_compat(p.tx, &h, MSG_DONTWAIT));
    ASSERT_TRUE(korva_test::wait_readable(p.rx, 5000));
    batch b(1);
    // One receive returns the full count, so the pieces travelled as a single datagram and not one
    // each.
    EXPECT_EQ(static_cast<int64_t>(k_max_send_pieces), recvmsg_compat(p.rx, &b.entries[0].msg_hdr, MSG_DONTWAIT));
}

TEST(Writev, OneWritePerPieceStopsAtTheFirstFailure) {
    // Both are static so that the writer can use them without capturing anything.
    static std::vector<unsigned> calls;
    static int results[] = {5, -1, 7};
    calls.clear();
    auto writer = [](int, const void*, unsigned int len) {
        calls.push_back(len);
        // The call just recorded picks its own result: the first returns results[0], the second
        // results[1].
        return results[calls.size() - 1];
    };
    char a[5] = {}, b[3] = {}, c[7] = {};
    iovec pieces[3] = {{a, 5}, {b, 3}, {c, 7}};
    // The second write fails, so the result is -1 although five bytes were already written, and
    // the third piece is not tried.
    EXPECT_EQ(-1, writev_compat(1, pieces, 3, writer));
    EXPECT_EQ((std::vector<unsigned>{5, 3}), calls);

    calls.clear();
    results[1] = 3;
    // With the second write succeeding, the result is the sum of the three: 5 + 3 + 7 = 15.
    EXPECT_EQ(15, writev_compat(1, pieces, 3, writer));
}

TEST(BlockFlag, ClosedSocket) {
    init_sock_service();
    const int fd = static_cast<int>(socket(AF_INET, SOCK_DGRAM, 0));
    // Both modes work while the socket is open, so the failure below can be put down to the close.
    ASSERT_EQ(E_OK, set_block_flag(fd, false));
    ASSERT_EQ(E_OK, set_block_flag(fd, true));
    close_socket(fd);
    log_capture().clear();
    EXPECT_EQ(E_SYS_CALL, set_block_flag(fd, false));
    EXPECT_TRUE(log_capture().contains("ioctlsocket err,sys_call_no="));
}

TEST(ThreadId, MatchesTheSystem) {
    EXPECT_EQ(static_cast<uint32_t>(GetCurrentThreadId()), get_cur_thread_id());
    uint32_t other = 0;
    std::thread t([&] { other = get_cur_thread_id(); });
    t.join();
    // The calling thread is alive throughout, so the system cannot give its id to the other. An id
    // cached once for the whole process would make the two equal.
    EXPECT_NE(other, get_cur_thread_id());
}

} // namespace

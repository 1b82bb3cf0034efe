#pragma once
// The completion-port reactor's record inside every event (the base of
// event_base right after its self-reference). Engine thread, except io_value and
// port, which notify reads and writes from any thread.

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace nm_tarn_api {

class event_base;

struct iocp_event_ctx {
    using hook_t = std::function<void(event_base*)>;

    // Handed to PostQueuedCompletionStatus by notifications and timers; socket
    // operations post a record of their own, so a late completion never lands
    // in an OVERLAPPED that a newer operation reuses.
    OVERLAPPED overlapped;
    // 1 (readable) or 4 (writable): what handle_events gets for this event's completions.
    int32_t event_mask;
    // Where notify and the timer post; INVALID_HANDLE_VALUE after release.
    std::atomic<HANDLE> port;
    // A receive notice, accept or connect is outstanding.
    std::atomic<bool> io_pending;
    // Socket of the outstanding operation, or the last value notified.
    std::atomic<uint64_t> io_value;
    hook_t unused_hook;
    hook_t on_release;
    event_base* owner;
    // Stamp of the newest socket operation; a completion with another stamp is stale.
    uint64_t generation;
    // The socket last associated with the port (INVALID_SOCKET: none).
    SOCKET associated;
    // Accepted socket handed over by on_accept (INVALID_SOCKET: none), its family
    // and the listening socket, for the next accept.
    SOCKET accepted;
    int accept_family;
    // The timer-queue timer of a timer event (null: none) and its callback record.
    HANDLE timer;
    void* timer_slot;
    // Notifications not posted yet: made before the engine registered the event,
    // which posts them then.
    std::atomic<uint32_t> early_notify;
    // The update-context option was set on the socket of the last connect or accept.
    bool context_updated;
    // Completion key of notifications and timers: never reused, so a late
    // completion of a freed event cannot reach one made at its address.
    uint64_t key;
    // Notifiers between reading port and posting to it; release waits for them.
    std::atomic<int> posting;
};

class event_platform_part {
public:
    iocp_event_ctx& iocp_ctx() { return ctx_; }

protected:
    // Zero-fills the context and makes the event its owner.
    event_platform_part();

private:
    iocp_event_ctx ctx_;
};

} // namespace nm_tarn_api

#pragma once
// The descriptor of a timer, signal or delegate event: owned (closed here when
// replaced, released or destroyed) or borrowed (the owner closes it; here it is
// only forgotten). The thread that owns the event.

#include "common/sys_posix.h"

namespace nm_tarn_api {

class evt_fd {
public:
    evt_fd() = default;
    ~evt_fd() { release(); }
    evt_fd(const evt_fd&) = delete;
    evt_fd& operator=(const evt_fd&) = delete;

    int get() const { return fd_; }
    // Takes fd over, after giving up the one held; -1 holds nothing.
    void own(int fd) { hold(fd, true); }
    void borrow(int fd) { hold(fd, false); }
    // Closes an owned descriptor, forgets a borrowed one.
    void release() { hold(-1, false); }

private:
    void hold(int fd, bool owned) {
        if (fd_ >= 0 && owned_) {
            close_evt_descriptor(fd_);
        }
        fd_ = fd;
        owned_ = owned;
    }

    int fd_ = -1;
    bool owned_ = false;
};

} // namespace nm_tarn_api

#pragma once
// A foreign readable descriptor whose data goes to a callback. The descriptor
// belongs to the owner and is never closed here.
// The owner sets it up and opens it; the engine thread reads.

#include <cstdint>
#include <functional>
#include <memory>

#include "event_engine/event_base.h"
#include "event_engine/evt_fd.h"

namespace nm_tarn_api {

class evt_delegate : public event_base {
public:
    using callback_t = std::function<void(uint8_t*, int)>;
    static constexpr int k_buf_size = 1024;

    void handle_events(uint32_t bits) override;
    error_code_t close() override;
    virtual void handle_data(uint8_t* data, int len);

    error_code_t open(const std::shared_ptr<events_engine>& ee);

    // Set by the owner before open.
    void set_fd(int fd) { fd_.borrow(fd); }
    int get_fd() const { return fd_.get(); }
    void set_data_cb(callback_t cb) { on_data_ = std::move(cb); }

protected:
    evt_fd fd_;
    uint8_t buf_[k_buf_size] = {};
    callback_t on_data_;
};

} // namespace nm_tarn_api

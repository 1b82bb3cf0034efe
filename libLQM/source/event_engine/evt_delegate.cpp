/*
 * Lets an events engine watch a descriptor already held in fd_ and passes the bytes of each read
 * to on_data_.
 */
#include "event_engine/evt_delegate.h"

#include <errno.h>
#include <unistd.h>

#include "event_engine/events_engine.h"

namespace nm_tarn_api {

error_code_t evt_delegate::open(const std::shared_ptr<events_engine>& ee) {
    if (!ee || fd_.get() == -1) {
        return E_BAD_ARG;
    }
    if (!fds_.empty()) {
        return E_ALREADY_OPEN;
    }
    fds_.emplace_back(fd_.get(), k_evt_readable);
    set_engine(ee);
    ee->start_evt_monitor(shared_from_this());
    return E_OK;
}

void evt_delegate::handle_events(uint32_t) {
    ssize_t n;
    do {
        n = ::read(fd_.get(), buf_, sizeof(buf_));
    } while (n < 0 && errno == EINTR);
    // Zero (end of file) and any error other than an interrupted call end here, so handle_data
    // sees only non-empty data.
    if (n > 0) {
        handle_data(buf_, static_cast<int>(n));
    }
}

void evt_delegate::handle_data(uint8_t* data, int len) {
    if (on_data_) {
        on_data_(data, len);
    }
}

error_code_t evt_delegate::close() {
    request_stop();
    return E_OK;
}

} // namespace nm_tarn_api

/*
 * Keeps a list of shared wakeup events, each held once, and signals or shuts them down. The class
 * guards its list with one mutex; the free functions take no lock, so the caller must keep the
 * list they walk from changing.
 */
#include "data_struct/itc_ntf_list.h"

#include <algorithm>

namespace nm_tarn_api {

void itc_notify_one(const std::shared_ptr<itc_wakeup>& evt) {
    if (evt) {
        evt->notify(1);
    }
}

void itc_notify_all(const ntf_event_list& evts) {
    for (const auto& e : evts) {
        e->notify(1);
    }
}

void itc_sync_unload_all(ntf_event_list& evts) {
    for (const auto& e : evts) {
        e->sync_unload();
    }
    evts.clear();
}

bool itc_ntf_list::add(const std::shared_ptr<itc_wakeup>& evt) {
    if (!evt) {
        return false;
    }
    std::lock_guard<std::mutex> lk(mtx_);
    if (std::find(evts_.begin(), evts_.end(), evt) != evts_.end()) {
        return false;
    }
    // Signalled once on joining, so that something which happened before the event was listed
    // still leads to a wakeup.
    evt->notify(1);
    evts_.push_back(evt);
    return true;
}

bool itc_ntf_list::remove(const std::shared_ptr<itc_wakeup>& evt) {
    std::lock_guard<std::mutex> lk(mtx_);
    auto it = std::find(evts_.begin(), evts_.end(), evt);
    if (it == evts_.end()) {
        return false;
    }
    evts_.erase(it);
    return true;
}

void itc_ntf_list::sync_unload() {
    std::lock_guard<std::mutex> lk(mtx_);
    itc_sync_unload_all(evts_);
}

void itc_ntf_list::close_all() {
    std::lock_guard<std::mutex> lk(mtx_);
    for (const auto& e : evts_) {
        e->close();
    }
    evts_.clear();
}

} // namespace nm_tarn_api

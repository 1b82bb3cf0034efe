#pragma once
// Wake-up events of a ring: the writer signals every listed event after
// publishing. Changes go through the ring mutex; signalling reads the list
// without it, so events are attached before traffic starts.

#include <memory>
#include <mutex>
#include <vector>

#include "data_struct/itc_wakeup.h"

namespace nm_tarn_api {

using ntf_event_list = std::vector<std::shared_ptr<itc_wakeup>>;

// notify(1) on one event, when there is one.
void itc_notify_one(const std::shared_ptr<itc_wakeup>& evt);
// notify(1) on every event, in list order.
void itc_notify_all(const ntf_event_list& evts);
// sync_unload() of every event, then the list is emptied.
void itc_sync_unload_all(ntf_event_list& evts);

class itc_ntf_list {
public:
    // false for null or an event already listed; else signals it once and appends it.
    bool add(const std::shared_ptr<itc_wakeup>& evt);
    // true when the event was listed; the others keep their order.
    bool remove(const std::shared_ptr<itc_wakeup>& evt);
    void notify_all() const { itc_notify_all(evts_); }
    void sync_unload();
    // close() of every event, then the list is emptied.
    void close_all();

    // Also serialises the copying writer of the ring.
    std::mutex& mutex() { return mtx_; }

private:
    std::mutex mtx_;
    ntf_event_list evts_;
};

} // namespace nm_tarn_api

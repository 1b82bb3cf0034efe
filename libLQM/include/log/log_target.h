#pragma once
// Where the logger writes records. The logger calls a target from every logging
// thread, so each implementation serialises itself.
#include <vector>

#include "log/smart_log_msg.h"

namespace nm_tarn_api {
namespace target {

class log_target {
public:
    virtual ~log_target() = default;
    virtual void log(smart_log_msg& msg) = 0;
    virtual void log(std::vector<smart_log_msg*>& msgs) { (void)msgs; }
    virtual void set_max_size(unsigned long bytes) { (void)bytes; }
    virtual void close() = 0;
    virtual void _flush() = 0;
    virtual void _force_clear(bool flag) { (void)flag; }
};

} // namespace target
} // namespace nm_tarn_api

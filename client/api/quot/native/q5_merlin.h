#pragma once
// The quote library's internal request interface: what the facade asks of
// the native layer.

#include <cstdint>
#include <utility>

namespace q5_api {

class q5_quot_spi;

// (return code, body of the reserved slot or null).
using quot_rb_field_t = std::pair<int, void*>;

class q5_merlin {
public:
    virtual ~q5_merlin() = default;
    virtual int init(const char* front, q5_quot_spi* spi, int engine_core, int caller_core) = 0;
    virtual void set_log_level(int level, int flush_level) = 0;
    virtual int set_busypolling(std::uint32_t low, std::uint32_t high) = 0;
    virtual int join() = 0;
    // Null only when the layer has no code table.
    virtual const char* get_error_message(int code) = 0;
    // Under the request lock, up to post_quot_message.
    virtual quot_rb_field_t get_rb_field(std::uint32_t tid, std::uint32_t n) = 0;
    virtual int post_quot_message() = 0;
};

} // namespace q5_api

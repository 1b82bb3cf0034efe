#pragma once
// The package channel of an endpoint: receives packages, checks, decodes and
// joins them, and dispatches them by opcode to its handler map; reports
// connection changes to the same handlers as local packages (package_info says
// how long the texts of the records live).
// Engine thread unless a member says otherwise.

#include <cstdint>
#include <memory>
#include <string>

#include "csp_channel_api/csp_channe_zub.h"
#include "csp_channel_api/pkg_recv_core.h"

namespace nm_tarn_api {

class csp_channel_api : public csp_channe_zub {
public:
    csp_channel_api() = default;
    ~csp_channel_api() override = default;

    // Engine thread (the socket channel's hooks).
    uint32_t on_recvdata(uint8_t* data, uint32_t len, const void* peer) override;
    void on_connected(int code) override;
    void on_closed(int close_code, int close_errno) override;

    void sync_unload() override;
    uint8_t* decode_package(uint8_t* package) { return core_.decode_package(package); }

    // Filled before the channel opens; afterwards only on the engine thread.
    csp_handler_map_t& get_handler_map() { return core_.handlers(); }
    void reg_handler(uint32_t opcode, csp_pkg_handler_t fn) { core_.handlers()[opcode] = std::move(fn); }
    void remove_handler(uint32_t opcode) { core_.handlers().erase(opcode); }
    const std::string& get_peer_text() { return core_.peer_text(); }
    pkg_recv_core& recv_core() { return core_; }

private:
    std::shared_ptr<csp_channel_api> self();

    pkg_recv_core core_;
    std::string connect_peer_text_; // what the last connect notice's record views
};

} // namespace nm_tarn_api

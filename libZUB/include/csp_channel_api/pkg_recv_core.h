#pragma once
// The receive side of a package channel, free of any socket: cuts input at
// package boundaries, checks headers, decodes enveloped bodies, joins segments
// and dispatches by opcode. The channel feeds it from its input buffer; tests,
// the fuzzer and the benchmark feed it from memory.
// One per channel, on the channel's engine thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "encrypt/smart_enc_dec.h"
#include "memory/inner_tmp_buffer.h"
#include "split_pack_api/pack_tool_API_t.h"

namespace nm_tarn_api {

class csp_channel_api;

// {opcode, package, body, body length, peer address text}. The package and the
// body are valid only during the call. The text views a text the channel holds,
// so no package copies it: for a package the peer text set at the channel's first
// input, kept for the channel's life; for the connect notice that connection's
// peer, kept until the next connect notice; for the close notice it is empty.
// Every view thus stays valid at least as long as the connection; a handler that
// keeps a text longer copies it.
using package_info = std::tuple<uint32_t, void*, uint8_t*, int, std::string_view>;
using csp_pkg_handler_t = std::function<int(const std::shared_ptr<csp_channel_api>&, package_info&)>;
using csp_handler_map_t = std::unordered_map<uint32_t, csp_pkg_handler_t>;

class pkg_recv_core {
public:
    static constexpr uint32_t k_hdr_len = sizeof(smart_api_pkg_hdr);
    static constexpr uint32_t k_seg_unit = 1024;

    pkg_recv_core();
    pkg_recv_core(const pkg_recv_core&) = delete;
    pkg_recv_core& operator=(const pkg_recv_core&) = delete;

    // Both return the bytes consumed from the front. invalid is set when the
    // input held a package that can never be handled; everything then counts
    // as consumed and the caller closes a stream channel.
    uint32_t handle_data_for_biz(uint8_t* data, uint32_t len, const std::shared_ptr<csp_channel_api>& self,
                                 bool& invalid);
    uint32_t handle_data_for_trans(uint8_t* data, uint32_t len, const std::shared_ptr<csp_channel_api>& self,
                                   bool& invalid);

    // The decoded copy in the decode buffer (its len_ = pkg_len_ = 44 + decoded
    // body), or null when the body does not decode to exactly pkg_len_.
    uint8_t* decode_package(uint8_t* package);

    csp_handler_map_t& handlers() { return handlers_; }
    std::string& peer_text() { return peer_text_; }
    pack_tool_API_t& pack_tool() { return pack_; }
    uint32_t reassembly_capacity() const { return reasm_cap_; }

    // -1 (all ones) = no limit; at most limit + 1 packages are handled per call.
    void set_recv_pkg_max(int32_t n) { recv_pkg_max_ = static_cast<uint32_t>(n); }
    // A package longer than this can never be whole in the input buffer.
    void set_max_pkg_len(uint32_t n) { max_pkg_len_ = n; }

    void clear_all() { pack_.clear_all(); }

private:
    static constexpr int k_pkg_next = 0;     // consumed, go on
    static constexpr int k_pkg_keep = 1;     // not consumed, stop
    static constexpr int k_pkg_invalid = -1; // drop the whole input

    template <class F>
    uint32_t cut_packages(uint8_t* data, uint32_t len, bool& invalid, F&& on_pkg);
    const csp_pkg_handler_t* find_handler(uint32_t opcode) const;
    bool header_ok(const smart_api_pkg_hdr* h) const;
    int dispatch(const csp_pkg_handler_t& fn, const std::shared_ptr<csp_channel_api>& self, uint32_t opcode,
                 uint8_t* pkg, int body_len);
    // Decoding, joining and dispatch of one whole package; -1 when it cannot be decoded.
    int handle_one_biz(uint8_t* pkg, const csp_pkg_handler_t& fn, const std::shared_ptr<csp_channel_api>& self);
    uint8_t* join_segment(uint8_t* pkg, uint32_t pkg_len);

    smart_enc_dec dec_;
    inner_tmp_buffer dec_buf_;
    // The limit of a joined package. The joined bytes stay in pack_, which takes
    // memory as segments come, so growing the limit takes none.
    uint32_t reasm_cap_ = 0;
    pack_tool_API_t pack_;
    csp_handler_map_t handlers_;
    std::string peer_text_;
    package_info rec_;
    uint32_t recv_pkg_max_ = ~0u;
    uint32_t max_pkg_len_ = ~0u;
};

} // namespace nm_tarn_api

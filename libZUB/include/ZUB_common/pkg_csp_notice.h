#pragma once
// Local packages the package channel hands to its handlers: the connect and
// close notices (their opcodes live beside the header). Layouts only: any thread.

#include <cstddef>
#include <cstdint>

#include "ZUB_common/smart_api_pkg_hdr.h"
#include "common/sys_posix.h"

namespace nm_tarn_api {

#pragma pack(push, 1)
struct pkg_csp_connect_info {
    int32_t code_; // 0 up, -1 connect failed or self connection, errno of a failed accept
    uint8_t unused_[4];
    sockaddr_storage local_addr_;
    sockaddr_storage peer_addr_;
};

struct pkg_csp_close_info {
    int32_t close_errno_; // first, although the close step reports close_code first
    int32_t close_code_;
    uint8_t unused_[4];
};

struct pkg_csp_connect_notice {
    smart_api_pkg_hdr hdr_;
    pkg_csp_connect_info body_;
};

struct pkg_csp_close_notice {
    smart_api_pkg_hdr hdr_;
    pkg_csp_close_info body_;
};
#pragma pack(pop)

static_assert(sizeof(sockaddr_storage) == 128);
static_assert(sizeof(pkg_csp_connect_info) == 264);
static_assert(offsetof(pkg_csp_connect_info, local_addr_) == 8);
static_assert(offsetof(pkg_csp_connect_info, peer_addr_) == 136);
static_assert(sizeof(pkg_csp_close_info) == 12);
static_assert(offsetof(pkg_csp_close_info, close_errno_) == 0);
static_assert(offsetof(pkg_csp_close_info, close_code_) == 4);
static_assert(sizeof(pkg_csp_connect_notice) == 308);
static_assert(sizeof(pkg_csp_close_notice) == 56);

} // namespace nm_tarn_api

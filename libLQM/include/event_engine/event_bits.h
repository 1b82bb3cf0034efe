#pragma once
// The reactor's own readiness bits: what handlers list their descriptors with
// and what handle_events receives. Only the poller translates them to and from
// its platform's flags. The values are those of Linux epoll, so the masks given
// as numbers (the socket channel's NORMAL_EVTS 0x2019, the renotification 5)
// keep their values. Constants only: any thread.

#include <cstdint>

namespace nm_tarn_api {

constexpr uint32_t k_evt_readable = 0x001;
constexpr uint32_t k_evt_writable = 0x004;
constexpr uint32_t k_evt_error = 0x008;
constexpr uint32_t k_evt_hangup = 0x010;
// The peer shut its sending half (stream sockets).
constexpr uint32_t k_evt_peer_hangup = 0x2000;

} // namespace nm_tarn_api

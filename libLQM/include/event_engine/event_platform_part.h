#pragma once
// What a platform's reactor keeps inside every event, as a base of event_base
// placed right after its self-reference. A readiness reactor keeps nothing (an
// empty base costs no bytes); a completion-port reactor keeps its per-event
// context (platform/windows).

#ifdef _WIN32
#include "event_engine_iocp/iocp_event_ctx.h"
#else
namespace nm_tarn_api {

struct event_platform_part {};

} // namespace nm_tarn_api
#endif

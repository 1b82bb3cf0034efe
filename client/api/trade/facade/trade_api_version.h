#pragma once
// Version texts of the trade Api: GetVersion's, and the protocol version every login carries.

namespace q5ftdcapi {

inline constexpr char k_api_version[] = "1.1.30.0";
inline constexpr char k_api_protocol_version[] = "1.2.10.0";

} // namespace q5ftdcapi

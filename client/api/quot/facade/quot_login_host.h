#pragma once
// The address and MAC texts of the quote login, one file per platform: Linux
// takes the connection's local address and its interface's MAC, Windows the
// first adapter that the network-device probe reports.

#include <string>

namespace q5_api {

// Both texts NUL-terminated; empty where the host gives nothing. Never fails the login.
void login_host_texts(const std::string& conn_ip, char (&local_ip)[65], char (&mac)[25]);

} // namespace q5_api

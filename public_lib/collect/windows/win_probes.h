#pragma once
// The Windows probes of the terminal collector and the MAC lookup, over the
// system calls. Korva_GetSystemInfo (korva_collect.h) has its Windows body here.
// One collection at a time (collect lock); get_windows_mac from any thread.

#include <cstdint>

int win_get_time(char* t);
int win_get_netdev(char ip[2][40], char mac[2][13]);
int win_get_hostname(char* h);
int win_get_osvsn(char* os);
int win_get_hdsn(char* hdsn);
int win_get_cpusn(char* cpusn);
int win_get_biossn(char* biossn);
int win_get_sysdisk_info(char* field, int size);

// Runs a command line through the system directory's cmd.exe, with the system
// directory as its working directory, and reads what it writes until it ends or
// 10 s have passed (deadline_ms); then the whole process tree is ended. False
// when it could not start; out holds what was read, NUL-terminated.
bool get_cmd_output(const char* command, char* out, int size, unsigned deadline_ms = 10000);

// The trade login's MAC lookup: local IP text, a buffer of at least 13 bytes.
// 0 with 12 lower-case hex digits, 1 no memory, 2 listing failed, 3 not found.
// Its lines carry log_module.
std::uint32_t get_windows_mac(const char* local_ip, char* out, std::uint32_t log_module);

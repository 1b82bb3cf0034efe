#pragma once

// Linux host probes of the terminal collector. Each fills one NUL-terminated
// field and returns 0, or returns -1 with a message in g_errMsg.
// One probe at a time: they share g_errMsg.

extern char g_errMsg[1024];

enum uerrno {
    UERRNO_UNKOWN = 0,
    UERRNO_PIPE_ERROR = 1,
    UERRNO_HOSTNAME_NULL = 2,
    UERRNO_HDSN_NULL = 3,
    UERRNO_CPUSN_NULL = 4,
    UERRNO_BIOSSN_NULL = 5,
    UERRNO_SYSZONE_NULL = 6,
};
extern const char usr_err[7][48];

int get_time(char* t);
int get_netdev(char ip[2][40], char mac[2][13]);
int get_hostname(char* h);
int get_osvsn(char* ossn);
int get_hdsn(char* hdsn);
int get_cpusn(char* cpusn);
int get_biossn(char* biossn);

int get_ipinfo_v6_by_cardname(char* ip, const char* card_name);
int get_hdsn_from_smartctl(char* hdsn);
int get_hdsn_from_cmd(const char* path, bool raid, char* hdsn);
int get_hdsn_by_luck(char* hdsn, const char* dev = "/dev/sda");
int get_hdsn_by_luck_plug(char* hdsn, const char* dev = "/dev/sda");

// The steps of get_hostname and get_osvsn after their system calls.
int convert_hostname(char* name, char* h);
void osvsn_from_release(const char* release, char* ossn);

#pragma once
// Status values of the framework; 0 is success, every other value a failure or refusal.
// The numbers are part of the interface: callers and peers compare against them.
// Constants only: any thread.

namespace nm_tarn_api {

enum ERR_CODE_PLATFORM_T : int {
    E_OK = 0,
    E_REFUSED = 1, // nothing done, no state transition, not a power of two
    E_BAD_ARG = 2, // null pointer, zero size, value out of range
    E_ALREADY_OPEN = 3,
    E_SYS_CALL = 4,       // a system call failed
    E_NOT_COMPLETE = 5,   // not complete or no room yet
    E_CREATE_FD = 6,      // socket, timerfd, eventfd, signalfd creation failed
    E_RMP_STATE_7 = 7,    // reliable datagram transport state
    E_EVENT_NOT_MADE = 7, // the socket channel could not make an output channel's wake-up event
    E_RMP_STATE_9 = 9,    // reliable datagram transport state
    E_NO_MEMORY = 10,
    E_EVENT_NOT_OPEN = 11,  // an output channel's wake-up event did not open or attach
    E_CONNECT_TIMEOUT = 12, // a connect bounded by a send time-out failed
    E_MKDIR = 13,
    E_NO_SOCKET = 14, // a socket step left no valid descriptor
    E_NOT_OPEN = 15,
    E_ALREADY_PRESENT = 16,
    E_TOPIC_NOT_FOUND = 17,
    E_RECV_FAILED = 18,
    E_WRONG_MODE = 19,
    E_WRONG_STATE = 20,

    // block-file pool store
    E_FILE_OPEN = 21,
    E_FILE_CLOSE = 22,
    E_FILE_CREATE = 23,
    E_FILE_SEEK = 24,
    E_FD_EXHAUSTED = 25,
    E_FILE_WRITE = 26,
    E_HEAD_NOT_WRITTEN = 27,
    E_BLOCKS_NOT_WHOLE = 28,
    E_START_BEYOND_DATA = 29,
    E_HEAD_MISMATCH = 30, // a head unreadable or unlike file 0's
    E_FILE_READ = 31,
    E_FILE_SIZE = 32,     // size unknown or above a full file
    E_FILE_NOT_FULL = 33, // a file before the last one is short
    E_BAD_FILE_HEAD = 34,
    E_POOL_MISSING = 35,
    E_CREATE_DIR = 40,
    E_REMOVE_POOL = 41,
    E_REMOVE_FILE = 42,
    E_REMOVE_DIR = 43,
    E_POOL_GEOMETRY = 44,
    E_INIT_TWICE = 45,
    E_POOL_ALLOC = 46,
    E_OPEN_DIR = 47,
    E_READ_DIR = 48,
    E_TRUNCATE = 49,
    E_HEAD_SHORT = 53,
    E_PATH_TOO_LONG = 54,
    E_PARTIAL_BLOCK = 55, // the last file ends inside a block
    E_FLUSH = 56,
    E_WRITE_AND_FLUSH = 57,
    E_SYS_LIMITS = 58,

    E_READERS_ATTACHED = 63,
    E_NO_FREE_BLOCK = 64,
    E_DATA_TOO_LONG = 65,
    E_GROWTH_LIMIT = 76,
    E_BLOCK_COUNT_MAX = 77,
};

using error_code_t = ERR_CODE_PLATFORM_T;

} // namespace nm_tarn_api

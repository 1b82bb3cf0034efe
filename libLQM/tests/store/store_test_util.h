#pragma once
// Helpers of the pool store tests: contexts, records with a checkable content,
// and an independent reader of pool files that knows only the byte layout
// (32-byte little-endian head, user data, blocks), never the library's structs.

#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "store/smart_io.h"

namespace store_test {

using nm_tarn_api::smart_io_context;

// Runs body in a forked child (its resource limits stay its own); the child's exit
// status is body's result, 100 + the signal number when a signal ended it.
inline int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

inline smart_io_context make_ctx(const std::string& dir, uint32_t io_type, uint32_t init_type, uint64_t block_size,
                                 uint64_t per_file, uint64_t user_size = 8, const char* prefix = "data") {
    smart_io_context c;
    c.io_type = io_type;
    c.init_type = init_type;
    std::snprintf(c.data_path, sizeof(c.data_path), "%s", dir.c_str());
    std::snprintf(c.file_prefix, sizeof(c.file_prefix), "%s", prefix);
    nm_tarn_api::smart_io_pool_info p;
    p.block_size_ = block_size;
    p.file_block_count_max_ = per_file;
    p.user_data_size_ = user_size;
    c.pool_info = p;
    return c;
}
inline smart_io_context writer_ctx(const std::string& dir, uint64_t bs, uint64_t per_file, uint64_t user = 8) {
    return make_ctx(dir, 1, 1, bs, per_file, user);
}
inline smart_io_context loader_ctx(const std::string& dir, uint64_t bs, uint64_t per_file, uint64_t user = 8) {
    return make_ctx(dir, 1, 0, bs, per_file, user);
}
inline smart_io_context reader_ctx(const std::string& dir, uint64_t bs = 512, uint64_t per_file = 1024,
                                   uint64_t user = 8) {
    return make_ctx(dir, 0, 0, bs, per_file, user);
}

// A fresh directory below the binary's working directory.
inline std::string fresh_dir(const std::string& name) {
    static int n = 0;
    const std::string d = std::filesystem::current_path().string() + "/" + name + "_" + std::to_string(++n);
    ::mkdir(d.c_str(), 0755);
    return d;
}

// Record i: length 1 + (i * 37) % max_len, bytes derived from i.
inline size_t record_len(uint64_t i, size_t max_len) { return 1 + (i * 37) % max_len; }
inline uint8_t record_byte(uint64_t i, size_t k) { return static_cast<uint8_t>((i * 131 + k * 7 + 1) & 0xFF); }
inline void fill_record(uint64_t i, size_t max_len, std::vector<uint8_t>& out) {
    out.resize(record_len(i, max_len));
    for (size_t k = 0; k < out.size(); ++k) {
        out[k] = record_byte(i, k);
    }
}
// True when block holds record i followed by zero fill up to block_size.
inline bool block_is(const uint8_t* block, size_t block_size, uint64_t i, size_t max_len) {
    const size_t len = record_len(i, max_len);
    for (size_t k = 0; k < block_size; ++k) {
        if (block[k] != (k < len ? record_byte(i, k) : 0)) {
            return false;
        }
    }
    return true;
}

// Writes records [from, from + n) with write_data in batches; returns the first failure.
inline nm_tarn_api::error_code_t write_records(nm_tarn_api::smart_io& io, uint64_t from, uint64_t n, size_t max_len,
                                               uint32_t batch = 64, bool sync = false) {
    std::vector<std::vector<uint8_t>> recs(batch);
    std::vector<iovec> v(batch);
    for (uint64_t done = 0; done < n;) {
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(batch, n - done));
        for (uint32_t j = 0; j < k; ++j) {
            fill_record(from + done + j, max_len, recs[j]);
            v[j] = {recs[j].data(), recs[j].size()};
        }
        uint32_t written = 0;
        const auto rc = io.write_data(v.data(), k, nm_tarn_api::smart_io::k_continue, written, sync);
        if (rc != nm_tarn_api::E_OK) {
            return rc;
        }
        done += written;
    }
    return nm_tarn_api::E_OK;
}

// n read buffers of len bytes each, one block per entry.
struct read_buffers {
    explicit read_buffers(size_t n, size_t len) : len_(len), mem(n * len), v(n) {
        for (size_t i = 0; i < n; ++i) {
            v[i] = {mem.data() + i * len, len};
        }
    }
    const uint8_t* at(size_t i) const { return mem.data() + i * len_; }
    size_t len_;
    std::vector<uint8_t> mem;
    std::vector<iovec> v;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline uint64_t le64_at(const std::string& bytes, size_t off) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) {
        v = (v << 8) | static_cast<uint8_t>(bytes[off + static_cast<size_t>(k)]);
    }
    return v;
}
inline std::string le64(uint64_t v) {
    std::string s(8, '\0');
    for (int k = 0; k < 8; ++k) {
        s[static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
    }
    return s;
}
// A pool file made by hand: head, user data, then `blocks` blocks of record content.
inline std::string hand_file(uint64_t bs, uint64_t per_file, uint64_t user, uint64_t first, uint64_t blocks,
                             size_t max_len = 64) {
    std::string f = le64(bs) + le64(per_file) + le64(32 + user + bs * per_file) + le64(user) + std::string(user, '\0');
    for (uint64_t b = 0; b < blocks; ++b) {
        std::vector<uint8_t> r;
        fill_record(first + b, max_len, r);
        std::string blk(bs, '\0');
        std::memcpy(&blk[0], r.data(), r.size());
        f += blk;
    }
    return f;
}
inline bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

} // namespace store_test

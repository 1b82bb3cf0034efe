#pragma once
// An unbuffered file on a bare descriptor: every call is one system call. One
// thread at a time (the log target's lock).
#include <cstdint>

#include "common/sys_posix.h"

namespace nm_tarn_api {

class file_base {
public:
    virtual ~file_base() = default;
    virtual int create(const char* path, int flags) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual int close() = 0;
    virtual int64_t set(const void* data, uint64_t len) = 0;
    virtual int64_t set_multi(const struct iovec* iov, int count, int* remaining) = 0;
    virtual int64_t get(void* buf, uint64_t size) = 0;
    virtual int flush() = 0;
    virtual bool is_open() const = 0;
    virtual bool is_eof() = 0;
};

// A bare descriptor: every call is one system call, nothing is buffered.
class smart_lite_file : public file_base {
public:
    smart_lite_file() = default;
    ~smart_lite_file() override { close(); }
    smart_lite_file(const smart_lite_file&) = delete;
    smart_lite_file& operator=(const smart_lite_file&) = delete;

    // Creates the directory part (mode 0774) first.
    int create(const char* path, int flags) override;
    int open(const char* path, int flags) override;
    int close() override;
    int64_t set(const void* data, uint64_t len) override;
    int64_t set_multi(const struct iovec* iov, int count, int* remaining) override;
    int64_t get(void* buf, uint64_t size) override;
    int flush() override;
    bool is_open() const override { return fd_ >= 0; }
    bool is_eof() override;

    int64_t get_offset();
    bool set_offset(int64_t offset);
    bool set_data_to_off(const void* data, uint64_t len, int64_t offset);
    int truncate();
    int fd() const { return fd_; }

private:
    int64_t file_size() const;

    int fd_ = -1;
};

} // namespace nm_tarn_api

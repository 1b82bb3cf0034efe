/*
 * Owns at most one file descriptor and offers reading, writing, positioning and truncation on it.
 * A negative fd_ means closed, and open drops the file held before it tries the new one.
 * Sequential reads and writes share the descriptor's single position. On a closed file, set and
 * set_multi quietly return 0, whereas get and the offset calls assert.
 */
#include "log/smart_lite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/smart_assert.h"
#include "common/smart_utils.h"

namespace nm_tarn_api {

// Makes missing parent directories first; if that fails, a file opened earlier stays open. O_CREAT
// is not added here, so a new file needs it in flags.
int smart_lite_file::create(const char* path, int flags) {
    SMART_ASSERT(path != nullptr && *path != 0);
    std::string dir, name;
    if (split_file_name(path, dir, name) == E_OK && !dir.empty()) {
        error_code_t rc = create_recursive_dir_ex(dir.c_str(), 0774);
        if (rc != E_OK) {
            return rc;
        }
    }
    return open(path, flags);
}

int smart_lite_file::open(const char* path, int flags) {
    close();
    int fd;
    do {
        // Callers pass no access mode, since O_RDWR is added here. O_CLOEXEC keeps the descriptor
        // out of programs started by exec, and 0644 applies only to a newly created file, less the
        // umask.
        fd = ::open(path, flags | O_RDWR | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once because printf may change errno before it is tested.
        int err = errno;
        std::printf("%s:%d|open file error,sys_call_no=%d", __FILE__, __LINE__, err);
        if (err == EMFILE) {
            std::printf("%s:%d exception:too many open files\n", __FILE__, __LINE__);
        }
        return E_SYS_CALL;
    }
    fd_ = fd;
    return E_OK;
}

int smart_lite_file::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return E_OK;
}

int64_t smart_lite_file::set(const void* data, uint64_t len) {
    if (data == nullptr || len == 0 || fd_ < 0) {
        return 0;
    }
    // One attempt only: a short write returns its smaller count and an error returns 0, so callers
    // compare the result with len.
    ssize_t n = ::write(fd_, data, len);
    return n < 0 ? 0 : n;
}

int64_t smart_lite_file::set_multi(const struct iovec* iov, int count, int* remaining) {
    if (iov == nullptr || count <= 0 || fd_ < 0) {
        if (remaining != nullptr) {
            *remaining = count > 0 ? count : 0;
        }
        return 0;
    }
    constexpr int k_chunk = 1024; // within IOV_MAX
    int64_t total = 0;
    int done = 0;
    while (done < count) {
        // 2500 entries go out as 1024, 1024 and 452. If the second call fails, the result is the
        // bytes of the first and remaining becomes 1476.
        int n = count - done < k_chunk ? count - done : k_chunk;
        ssize_t w = ::writev(fd_, iov + done, n);
        if (w < 0) {
            break;
        }
        total += w;
        done += n;
    }
    if (remaining != nullptr) {
        *remaining = count - done;
    }
    return total;
}

int64_t smart_lite_file::get(void* buf, uint64_t size) {
    SMART_ASSERT(fd_ >= 0);
    return ::read(fd_, buf, size);
}

int smart_lite_file::flush() {
    // A closed file has nothing to sync and counts as success.
    if (fd_ < 0) {
        return E_OK;
    }
    if (::fsync(fd_) != 0) {
        std::printf("%s:%d|fsync,sys_call_no=%d", __FILE__, __LINE__, errno);
        return E_SYS_CALL;
    }
    return E_OK;
}

int64_t smart_lite_file::file_size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

bool smart_lite_file::is_eof() {
    if (fd_ < 0) {
        return true;
    }
    return get_offset() == file_size();
}

int64_t smart_lite_file::get_offset() {
    SMART_ASSERT(fd_ >= 0);
    return ::lseek(fd_, 0, SEEK_CUR);
}

bool smart_lite_file::set_offset(int64_t offset) {
    SMART_ASSERT(fd_ >= 0);
    // An offset equal to the size is allowed. When file_size fails with -1, every offset is
    // refused.
    if (offset < 0 || offset > file_size()) {
        return false;
    }
    return ::lseek(fd_, offset, SEEK_SET) == offset;
}

bool smart_lite_file::set_data_to_off(const void* data, uint64_t len, int64_t offset) {
    SMART_ASSERT(fd_ >= 0);
    if (offset < 0 || offset > file_size()) {
        return false;
    }
    ssize_t n = ::pwrite(fd_, data, len, offset); // leaves the position as it was
    // A short write gives false although some bytes may already be in the file.
    return n >= 0 && static_cast<uint64_t>(n) == len;
}

int smart_lite_file::truncate() {
    // ftruncate leaves the file position alone; with O_APPEND the next write still lands at the
    // start of the emptied file.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) {
        std::printf("%s:%d|ftruncate,sys_call_no=%d", __FILE__, __LINE__, errno);
        return E_SYS_CALL;
    }
    return E_OK;
}

} // namespace nm_tarn_api

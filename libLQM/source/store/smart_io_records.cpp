// Record I/O of an opened pool: appends and rewrites with writev, reads with
// readv, the user-data area and syncing.

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/smart_assert.h"
#include "log/smart_log.h"
#include "source/store/smart_io_sys.h"
#include "store/smart_io.h"

namespace nm_tarn_api {

using store_sys::retry;

namespace {

// Records per writev (data and fill take two entries each), fixed by the first
// store that writes; call_once orders the store before every later read.
std::once_flag g_half_iov_once;
uint32_t g_half_iov_max = 0;

template <class T>
T min_of(T a, T b) {
    return a < b ? a : b;
}

} // namespace

// Index of the last record written or read, by mode: 5 records give 4, and none gives -1.
int64_t smart_io::get_finish_seq() const {
    const uint64_t n = io_context_.io_type == smart_io_context::k_io_write ? pool_data_count_ : read_idx_;
    return static_cast<int64_t>(n) - 1;
}

// Stores each record in one fixed-size block, padding short ones. An index below the current count
// rewrites from there and discards everything after it. On failure, written still tells how many
// whole blocks reached the files.
error_code_t smart_io::write_data(const iovec* records, uint32_t count, uint64_t start_idx, uint32_t& written,
                                  bool sync) {
    SMART_ASSERT(is_init_ && io_context_.io_type == smart_io_context::k_io_write);
    written = 0;
    const uint64_t block_size = io_context_.pool_info.block_size_;
    // All lengths are checked before anything is written, so one oversized record rejects the
    // batch with the pool unchanged. It also keeps the fill length below from going negative.
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].iov_len > block_size) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "rb block_len[%zu] > file block_len[%ju]\n", records[i].iov_len,
                      static_cast<uintmax_t>(block_size));
            return E_FILE_WRITE;
        }
    }
    // Starting exactly at the count is an append; anything higher would leave a gap of unwritten
    // blocks.
    if (start_idx != k_continue && start_idx > pool_data_count_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "not successive seq:[start_idx(%ju) > pool_data_count_(%ju)]\n",
                  static_cast<uintmax_t>(start_idx), static_cast<uintmax_t>(pool_data_count_));
        return E_START_BEYOND_DATA;
    }
    uint64_t idx = start_idx == k_continue ? pool_data_count_ : start_idx;
    std::call_once(g_half_iov_once, [this] { g_half_iov_max = sys_conf_iov_max_ / 2; });
    // The shared value comes from whichever store wrote first, so it is also held to this store's
    // own limit.
    const uint32_t half_iov_max = min_of(g_half_iov_max, sys_conf_iov_max_ / 2);
    uint64_t file = idx / blocks_per_file_;
    const uint64_t first_file = file;
    // A dirty tail needs the same cut as a rewrite, even for a plain append: bytes of a part block
    // may follow the last whole one. With 100 blocks per file and 250 records, starting at 120
    // cuts file 1 after its block 20, removes file 2 and sets the count to 120.
    if (idx < pool_data_count_ || tail_dirty_) {
        if (idx < pool_data_count_) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "################################## start_idx:%ju, pool_data_count_=%ju\n",
                      static_cast<uintmax_t>(idx), static_cast<uintmax_t>(pool_data_count_));
        }
        const error_code_t rc = write_clear_dirty_data(idx, file);
        if (rc != E_OK) {
            return rc;
        }
        tail_dirty_ = false;
    }
    const uint32_t fill = static_cast<uint32_t>(block_size);
    uint32_t left = count;
    const iovec* rec = records;
    while (left > 0) {
        // The bound is tested first so that the descriptor table is not read past its end.
        if (file >= sys_conf_open_max_ || data_fd_ptr_[file] == -1) {
            if (create_pool_file(file) != E_OK) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "create new file failed:[%s%s%ju]\n", io_context_.data_path,
                          io_context_.file_prefix, static_cast<uintmax_t>(file));
                return E_FILE_CREATE;
            }
            SMART_LOG(LOG_LEVEL_INFO, 0, "create new file:[%s%s%ju]\n", io_context_.data_path, io_context_.file_prefix,
                      static_cast<uintmax_t>(file));
        }
        const int fd = data_fd_ptr_[file];
        // One writev stays inside one file. With 100 blocks per file, index 195 and 20 records
        // left, the first pass writes 5 and the next pass puts 15 in the following file, if the
        // vector limit allows.
        const uint32_t n = static_cast<uint32_t>(
            min_of<uint64_t>(min_of<uint64_t>(blocks_per_file_ - idx % blocks_per_file_, left), half_iov_max));
        for (uint32_t i = 0; i < n; ++i) {
            inner_iov_[2 * i] = rec[i];
            // The fill completes the block, so record positions can be computed from the index
            // alone; a record of full block length gets a fill of length zero.
            inner_iov_[2 * i + 1].iov_base = gap_block_.get();
            inner_iov_[2 * i + 1].iov_len = fill - static_cast<uint32_t>(rec[i].iov_len);
        }
        const ssize_t r = retry([&] { return ::writev(fd, inner_iov_.get(), static_cast<int>(2 * n)); });
        if (r < 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "writev failed:writev - fd = %d, start_idx = %ju, error_no=%d\n", fd,
                      static_cast<uintmax_t>(idx), errno);
            // Makes the next write_data cut back to the last whole block before it appends.
            tail_dirty_ = true;
            // Blocks written by earlier passes are still flushed when the caller asked for it;
            // E_WRITE_AND_FLUSH means that both the write and this flush failed.
            if (sync && sync_flush_file(first_file) != E_OK) {
                return E_WRITE_AND_FLUSH;
            }
            return E_BLOCKS_NOT_WHOLE;
        }
        // Only whole blocks count. With 1024-byte blocks, a return of 2560 advances the index by 2
        // and leaves 512 stray bytes, which mark the tail dirty. A short write that ends on a
        // block boundary just goes round the loop again.
        const uint64_t blocks = static_cast<uint64_t>(r) / block_size;
        idx += blocks;
        pool_data_count_ = idx;
        written += static_cast<uint32_t>(blocks);
        file = idx / blocks_per_file_;
        if (static_cast<uint64_t>(r) % block_size != 0) {
            SMART_LOG(LOG_LEVEL_ERR, 0, "writev data not entire for disk full, file_suffix=%ju, fd=%d, write_ret=%jd\n",
                      static_cast<uintmax_t>(file), fd, static_cast<intmax_t>(r));
            tail_dirty_ = true;
            return E_BLOCKS_NOT_WHOLE;
        }
        rec += blocks;
        left -= static_cast<uint32_t>(blocks);
    }
    // One flush at the end covers each file from the first one this call touched.
    return sync ? sync_flush_file(first_file) : E_OK;
}

// Cuts the pool back to idx records: shortens the open file that holds idx, then removes the files
// behind it. The record count changes only after every step has succeeded.
error_code_t smart_io::write_clear_dirty_data(uint64_t idx, uint64_t file) {
    if (file < sys_conf_open_max_ && data_fd_ptr_[file] != -1) {
        const int fd = data_fd_ptr_[file];
        if (retry([&] { return ::ftruncate(fd, static_cast<off_t>(block_offset(idx))); }) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "[ftruncate failed:data_fd_ptr_[%ju]=%d],[error_no=%d]\n",
                      static_cast<uintmax_t>(file), fd, errno);
            return E_TRUNCATE;
        }
        // ftruncate does not move the file offset; without this seek the next writev would start
        // past the new end and leave a hole.
        const error_code_t rc = seek_file(fd, 0, SEEK_END);
        if (rc != E_OK) {
            return rc;
        }
    }
    // Goes from the last file down and lowers the count after each removal, so a failure midway
    // leaves a run of files without holes. With 5 files and idx in file 1, files 4, 3 and 2 go.
    for (uint64_t no = pool_file_count_; no > file + 1; --no) {
        const uint64_t f = no - 1;
        char name[k_name_max];
        file_name(f, name);
        if (f < sys_conf_open_max_ && data_fd_ptr_[f] != -1) {
            const int fd = data_fd_ptr_[f];
            // Cleared before the close, so that a failed close leaves no stale descriptor in the
            // table.
            data_fd_ptr_[f] = -1;
            if (close_file_with_idx(fd, f) != 0) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "[close failed:data_fd_ptr_[%ju]=%d,file_name=%s]\n",
                          static_cast<uintmax_t>(f), fd, name);
                return E_FILE_CLOSE;
            }
        }
        if (::unlink(name) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "[unlink failed:file_name=%s, ret=%d, error_no=%d]\n", name, -1, errno);
            return E_REMOVE_FILE;
        }
        set_pool_file_count(pool_file_count_ - 1);
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "remove file:[file_name=%s]\n", name);
    }
    pool_data_count_ = idx;
    return E_OK;
}

// Flushes from file start to the last file holding records. The count is rounded up: 250 records
// at 100 per file make 3 files, indexes 0 to 2. Files that are not open are skipped.
error_code_t smart_io::sync_flush_file(uint64_t start) {
    const uint64_t files = pool_data_count_ / blocks_per_file_ + (pool_data_count_ % blocks_per_file_ != 0 ? 1 : 0);
    if (files <= start) {
        return E_OK;
    }
    for (uint64_t f = start; f < files && f < sys_conf_open_max_; ++f) {
        const int fd = data_fd_ptr_[f];
        if (fd != -1 && retry([&] { return ::fsync(fd); }) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "call fsync failed errno = (%d)\n", errno);
            return E_FLUSH;
        }
    }
    return E_OK;
}

// Loads the pool on the first read. A load that reports E_OK but leaves is_loaded_ false becomes
// E_BAD_FILE_HEAD, so callers can rely on a loaded pool after E_OK.
error_code_t smart_io::check_before_read() {
    if (is_loaded_) {
        return E_OK;
    }
    const error_code_t rc = try_load_from_disk();
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "try load pool failed:[%s]\n", io_context_.data_path);
        return rc;
    }
    return is_loaded_ ? E_OK : E_BAD_FILE_HEAD;
}

// Lowers count to what one readv accepts, so the caller may get fewer records than it asked for.
error_code_t smart_io::prepare_read_buffer(uint32_t& count, const iovec* buffers) {
    count = min_of(count, sys_conf_iov_max_);
    const uint64_t block_size = io_context_.pool_info.block_size_;
    for (uint32_t i = 0; i < count; ++i) {
        if (buffers[i].iov_len < block_size) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "rb blk_len[%zu] < file blk_len[%ju]\n", buffers[i].iov_len,
                      static_cast<uintmax_t>(block_size));
            return E_FILE_WRITE;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        inner_iov_[i].iov_base = buffers[i].iov_base;
        // Set to the block size and not to the buffer's own length: a larger buffer would
        // otherwise take in the start of the next block.
        inner_iov_[i].iov_len = block_size;
    }
    return E_OK;
}

// Reads up to count blocks from one file, starting at seq. E_OK with read at 0 means that no whole
// block is available yet, not that something failed.
error_code_t smart_io::read_data(const iovec* buffers, uint32_t count, uint64_t seq, uint32_t& read) {
    SMART_ASSERT(is_init_ && io_context_.io_type == smart_io_context::k_io_read);
    read = 0;
    error_code_t rc = check_before_read();
    if (rc != E_OK) {
        return rc;
    }
    if (seq == k_continue) {
        seq = read_idx_;
    }
    rc = prepare_read_buffer(count, buffers);
    if (rc != E_OK) {
        return rc;
    }
    // Going back leaves later files positioned where they were last read, so they are rewound to
    // their first block. With 100 blocks per file, moving from 350 to 120 rewinds files 2 and 3;
    // file 1 is positioned further down.
    if (seq < read_idx_) {
        rc = reset_files_offset(seq / blocks_per_file_ + 1, read_idx_ / blocks_per_file_, 0);
        if (rc != E_OK) {
            return rc;
        }
    }
    const uint64_t file = seq / blocks_per_file_;
    if (file >= sys_conf_open_max_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "fd has been run out:[sys_conf_open_max=%u]\n", sys_conf_open_max_);
        return E_FD_EXHAUSTED;
    }
    if (data_fd_ptr_[file] == -1) {
        rc = open_check_file(file, data_fd_ptr_[file]);
        if (rc == E_HEAD_SHORT) {
            data_fd_ptr_[file] = -1;
            return E_OK; // the writer has created the file and not yet written its head
        }
        if (rc != E_OK) {
            data_fd_ptr_[file] = -1;
            return rc;
        }
    }
    // The seek is skipped only if the last read ended at this index in this same file; a newly
    // opened file or an unknown position gets one.
    if (seq != read_idx_ || file != read_pos_file_) {
        rc = reset_files_offset(file, file, seq);
        if (rc != E_OK) {
            return rc;
        }
    }
    read_idx_ = seq;
    // The position counts as unknown until the read succeeds, so after an error the next call
    // seeks again.
    read_pos_file_ = ~0ULL;
    rc = real_read_data(count, seq, file, read);
    if (rc == E_OK && read_idx_ / blocks_per_file_ == file) {
        read_pos_file_ = file; // whole blocks read, a part block stepped back over
    }
    return rc;
}

// Both ends are included, unopened files are skipped, and a range with last below first does
// nothing.
error_code_t smart_io::reset_files_offset(uint64_t first, uint64_t last, uint64_t seq) {
    const uint64_t offset = block_offset(seq);
    for (uint64_t f = first; f <= last && f < sys_conf_open_max_; ++f) {
        if (data_fd_ptr_[f] != -1) {
            const error_code_t rc = seek_file(data_fd_ptr_[f], static_cast<int64_t>(offset), SEEK_SET);
            if (rc != E_OK) {
                return rc;
            }
        }
    }
    return E_OK;
}

// Fills the prepared vector from one file and stops at its end; records of the next file need
// another read_data call. read_idx_ follows each batch of whole blocks, so progress survives a
// later error.
error_code_t smart_io::real_read_data(uint32_t count, uint64_t seq, uint64_t file, uint32_t& read) {
    const uint64_t block_size = io_context_.pool_info.block_size_;
    const int fd = data_fd_ptr_[file];
    while (read < count) {
        const uint32_t n = static_cast<uint32_t>(min_of<uint64_t>(min_of<uint64_t>(sys_conf_iov_max_, count - read),
                                                                  blocks_per_file_ - seq % blocks_per_file_));
        // Entry number read belongs to the next block wanted. After a part block the same entry is
        // used again, and its bytes are overwritten.
        const ssize_t r = retry([&] { return ::readv(fd, inner_iov_.get() + read, static_cast<int>(n)); });
        if (r < 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "readv failed:readv - fd = %d, start_idx = %ju,count=%u, error_no=%d\n", fd,
                      static_cast<uintmax_t>(seq), n, errno);
            return E_FILE_READ;
        }
        if (r == 0) {
            return E_OK;
        }
        const uint64_t blocks = static_cast<uint64_t>(r) / block_size;
        read += static_cast<uint32_t>(blocks);
        seq += blocks;
        read_idx_ = seq;
        // With 1024-byte blocks, a return of 2560 yields 2 blocks and a partial of 512. The offset
        // moves back by 512, and the loop retries at once unless the file really ends there.
        const uint64_t partial = static_cast<uint64_t>(r) % block_size;
        if (partial != 0) {
            bool at_end = false;
            const error_code_t rc = read_imcomplete_data(fd, partial, at_end);
            if (rc != E_OK || at_end) {
                return rc;
            }
        } else if (static_cast<uint64_t>(r) < n * block_size) {
            return E_OK; // the file ends at a block boundary: nothing more written yet
        }
        if (seq / blocks_per_file_ != file) {
            return E_OK;
        }
    }
    return E_OK;
}

// A block still being written: step back to its start, so the next read takes it whole.
error_code_t smart_io::read_imcomplete_data(int fd, uint64_t partial, bool& at_end) {
    // Takes the current offset, then the end, then steps back; a failure in one call carries -1
    // through to the check below.
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = pos == -1 ? -1 : ::lseek(fd, 0, SEEK_END);
    const off_t back = end == -1 ? -1 : ::lseek(fd, pos - static_cast<off_t>(partial), SEEK_SET);
    if (back == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "lseek failed:[fd=%d],[error_no=%d]\n", fd, errno);
        return E_FILE_SEEK;
    }
    // If the file has grown past the position since the readv, this is false and the caller tries
    // the block again immediately.
    at_end = pos == end;
    return E_OK;
}

error_code_t smart_io::set_user_data(const char* data, uint32_t len, uint32_t file_idx) {
    SMART_ASSERT(is_init_ && io_context_.io_type == smart_io_context::k_io_write);
    // Dropping const is harmless here: with write set, the buffer is only handed to pwrite.
    return user_data_io(const_cast<char*>(data), len, file_idx, true);
}

error_code_t smart_io::get_user_data(char* buf, uint32_t len, uint32_t file_idx) {
    SMART_ASSERT(is_init_);
    return user_data_io(buf, len, file_idx, false);
}

// Transfers len bytes at the start of one file's user-data area. pread and pwrite do not move the
// file offset, so record reads and writes in progress keep their place.
error_code_t smart_io::user_data_io(char* buf, uint32_t len, uint32_t file_idx, bool write) {
    if (file_idx >= sys_conf_open_max_) {
        return E_BAD_ARG;
    }
    if (len == 0) {
        return E_OK;
    }
    // A longer transfer would run out of the user-data area into the first record block.
    if (len > io_context_.pool_info.user_data_size_) {
        return E_BAD_ARG;
    }
    int fd = data_fd_ptr_[file_idx];
    // A file that is not open is opened for this call alone; the descriptor stays out of the table
    // and is closed below.
    const bool temporary = fd == -1;
    if (temporary) {
        const error_code_t rc = open_check_file(file_idx, fd);
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "open_check_file failed:%s%s%u \n", io_context_.data_path,
                      io_context_.file_prefix, file_idx);
            return rc;
        }
    }
    error_code_t rc = E_OK;
    const off_t at = static_cast<off_t>(smart_io_pool_info::k_head_size);
    if (write) {
        const ssize_t r = retry([&] { return ::pwrite(fd, buf, len, at); });
        // A short transfer counts as failure too; errno is reported only for a real error, since a
        // short count does not set it.
        if (r != static_cast<ssize_t>(len)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "pwrite failed:write_ret=%d, error_no=%d, file_idx=%u\n", static_cast<int>(r),
                      r < 0 ? errno : 0, file_idx);
            rc = E_BLOCKS_NOT_WHOLE;
        }
    } else {
        const ssize_t r = retry([&] { return ::pread(fd, buf, len, at); });
        if (r != static_cast<ssize_t>(len)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "pread failed:read_ret=%d, error_no=%d, file_idx=%u\n", static_cast<int>(r),
                      r < 0 ? errno : 0, file_idx);
            rc = E_FILE_READ;
        }
    }
    // The close is attempted even after a failed transfer, but the first error is the one
    // returned.
    if (temporary && close_file_with_idx(fd, file_idx) != 0 && rc == E_OK) {
        rc = E_FILE_CLOSE;
    }
    return rc;
}

} // namespace nm_tarn_api

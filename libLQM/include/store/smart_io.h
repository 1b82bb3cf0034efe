#pragma once
// A pool of numbered block files in one directory: block n of the pool lies in
// file n / blocks_per_file_ at 32 + user_data_size_ + (n mod blocks_per_file_)
// * block_size_. One writing store appends (or cuts back); reading stores, in
// this or other processes, read by sequence number meanwhile, without locks: a
// reader treats a short last block, or a new file whose head is still short,
// as not yet written. One object belongs to one thread at a time.

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "common/err_code.h"
#include "store/smart_io_context.h"

namespace nm_tarn_api {

class smart_io {
public:
    using file_change_handler_t = std::function<void(uint32_t)>;

    static constexpr uint64_t k_continue = ~0ULL; // sequence argument: go on where the store stands
    // The descriptor table is sized from the open-file limit; a runtime reporting
    // a huge limit must not cost gigabytes.
    static constexpr uint32_t k_open_max_cap = 65536;
    static constexpr uint32_t k_iov_max_cap = 1024; // the kernel refuses longer vectors anyway
    static constexpr uint32_t k_name_max = 256;     // a whole file name is shorter

    smart_io();
    ~smart_io();
    smart_io(const smart_io&) = delete;
    smart_io& operator=(const smart_io&) = delete;

    // Opens the store once: formats a new pool, or loads the existing one for
    // writing or reading, as the context says.
    error_code_t init(const smart_io_context& ctx);

    // Writing store: count records as blocks from start_idx (k_continue: the
    // end). written counts the whole blocks written, also on failure.
    error_code_t write_data(const iovec* records, uint32_t count, uint64_t start_idx, uint32_t& written, bool sync);
    // Reading store: up to count blocks from seq (k_continue: the next one) into
    // buffers of at least block_size_ bytes; never crosses into the next file.
    error_code_t read_data(const iovec* buffers, uint32_t count, uint64_t seq, uint32_t& read);
    // The user-data area (offset 32) of one pool file.
    error_code_t set_user_data(const char* data, uint32_t len, uint32_t file_idx);
    error_code_t get_user_data(char* buf, uint32_t len, uint32_t file_idx);
    // fsync of the files from start to the last one holding data.
    error_code_t sync_flush_file(uint64_t start);
    // Last block written (writing) or read (reading); -1 when none.
    int64_t get_finish_seq() const;

    const smart_io_context& get_io_context() const;
    void get_pool_info(smart_io_pool_info& out) const { out = io_context_.pool_info; }
    uint64_t get_pool_data_count() const { return pool_data_count_; }
    uint64_t get_pool_file_count() const { return pool_file_count_; }
    uint32_t get_open_max() const { return sys_conf_open_max_; }
    bool is_loaded() const { return is_loaded_; }
    void reg_file_change_handler(file_change_handler_t h) { file_change_handler_ = std::move(h); }

    // Deletes the pool's own files in path: regular files named the prefix alone
    // or the prefix followed by decimal digits; links are never followed.
    // Succeeds when path does not exist.
    static error_code_t remove_pool(const char* path, const char* file_prefix);
    static error_code_t remove_files(const char* path, const char* file_prefix);
    // Deletes everything below a directory (not links to one); the directory stays.
    static error_code_t erase_dir(const char* path);

private:
    error_code_t init_context(const smart_io_context& ctx);
    error_code_t get_sys_conf();
    error_code_t init_fd_data_ptr();
    error_code_t init_iov_inner_ptr();
    error_code_t init_gap_block();
    error_code_t check_file_name_too_long();
    error_code_t check_pool_info();
    error_code_t load();
    error_code_t format_pool();
    static error_code_t create_pool(const char* path);
    error_code_t load_from_disk();
    error_code_t try_load_from_disk();
    error_code_t check_effective_data();
    error_code_t get_valid_endfix_no(int64_t& last_no);
    error_code_t check_files_valid(int64_t last_no);
    // Head test of count files from first_no; failed_no gets the file that failed.
    error_code_t check_files_head(uint64_t count, uint64_t first_no, uint64_t* failed_no = nullptr);
    error_code_t read_first_head(int fd, const char* name);
    error_code_t calculate_pool_data_count();
    error_code_t open_file(uint64_t no, int& fd);
    error_code_t create_file(uint64_t no, int& fd);
    error_code_t create_pool_file(uint64_t no);
    error_code_t init_file_head(int fd);
    error_code_t open_check_file(uint64_t no, int& fd);
    static error_code_t get_file_size(const char* name, uint64_t& size);
    static error_code_t seek_file(int fd, int64_t offset, int whence);
    static int close_file_with_idx(int fd, uint64_t no);
    static int close_file_with_name(int fd, const char* name);
    void set_pool_file_count(uint64_t n);
    void file_name(uint64_t no, char* out) const;
    uint64_t block_offset(uint64_t seq) const;

    error_code_t write_clear_dirty_data(uint64_t idx, uint64_t file);
    error_code_t check_before_read();
    error_code_t prepare_read_buffer(uint32_t& count, const iovec* buffers);
    error_code_t reset_files_offset(uint64_t first, uint64_t last, uint64_t seq);
    error_code_t real_read_data(uint32_t count, uint64_t seq, uint64_t file, uint32_t& read);
    error_code_t read_imcomplete_data(int fd, uint64_t partial, bool& at_end);
    error_code_t user_data_io(char* buf, uint32_t len, uint32_t file_idx, bool write);

    uint32_t sys_conf_open_max_ = 4096;
    uint32_t sys_conf_iov_max_ = 1024;
    uint64_t read_idx_ = 0;
    smart_io_context io_context_;
    uint64_t blocks_per_file_ = 0;
    std::unique_ptr<int[]> data_fd_ptr_;
    std::unique_ptr<iovec[]> inner_iov_;
    uint64_t pool_data_count_ = 0;
    uint64_t pool_file_count_ = 0;
    bool is_init_ = false;
    bool is_loaded_ = false;
    // A failed writev may have left part of a block behind the last whole one;
    // the next write cuts the file back to its whole blocks first.
    bool tail_dirty_ = false;
    // Reading store: the file whose descriptor stands at the block of read_idx_
    // (all ones: none), so a sequential read needs no seek.
    uint64_t read_pos_file_ = ~0ULL;
    std::unique_ptr<uint8_t[]> gap_block_;
    file_change_handler_t file_change_handler_;
};

} // namespace nm_tarn_api

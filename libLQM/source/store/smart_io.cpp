/*
 * Stores blocks in a pool of numbered files that share one directory and one name prefix. Every
 * file begins with a head of four 64-bit settings and a user data area, and fixed-size blocks
 * follow. init runs a chain of steps that copies the context, sizes the descriptor table from the
 * system limits, then formats a new pool or loads an existing one. On a load, file 0 supplies the
 * geometry, the later heads must match it, and the file sizes give the block count. Names, offsets
 * and counts all derive from that shared geometry, so it has to be settled before a block is
 * addressed.
 */
#include "store/smart_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "log/smart_log.h"
#include "source/store/smart_io_sys.h"

namespace nm_tarn_api {

using store_sys::get_le64;
using store_sys::put_le64;
using store_sys::retry;

namespace {

// Size of the stack buffers for joined paths, terminator included.
constexpr uint32_t k_path_max = 4096;
constexpr mode_t k_file_mode = 0644;
// Owner and group get full access, others may list a directory but not enter it; the process umask
// can take away further bits.
constexpr mode_t k_dir_mode = 0774;

// access follows links, so a dangling link counts as absent, and so does a path whose parent may
// not be searched.
bool is_exist(const char* path) { return ::access(path, F_OK) == 0; }

// The entry itself: a link is never followed.
bool is_dir(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat reports a link as a link, so a symbolic link to a regular file fails this test and
// remove_files leaves it in place.
bool is_file(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// readdir returns these two entries as well; without this test erase_dir would descend into the
// directory itself and into its parent.
bool is_special_dir(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Only the digits 0-9; an empty text passes.
bool endfix_is_num(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// A name of the pool: the prefix alone (file 0) or the prefix and decimal digits.
bool is_pool_name(const char* name, const char* prefix, const char** endfix) {
    const size_t n = std::strlen(prefix);
    // With the prefix "data_", the name "data_12" gives the endfix "12", "data_" gives an empty
    // one and "data_1x" is refused. The endfix points into name, so it lasts no longer than name
    // does, and it is left untouched on a refusal.
    if (std::strncmp(name, prefix, n) != 0 || !endfix_is_num(name + n)) {
        return false;
    }
    *endfix = name + n;
    return true;
}

// dir and name joined with one "/"; 54 when the result does not fit.
error_code_t get_file_path(const char* dir, const char* name, char* out, size_t capacity) {
    const size_t len = std::strlen(dir);
    // Both "/a/" and "/a" joined with "b" give "/a/b"; an empty dir gives "/b".
    const char* sep = (len > 0 && dir[len - 1] == '/') ? "" : "/";
    const int n = std::snprintf(out, capacity, "%s%s%s", dir, sep, name);
    // snprintf returns the length the full text would have had, so a result equal to capacity
    // already means that the last character was cut for the terminator.
    return (n < 0 || static_cast<size_t>(n) >= capacity) ? E_PATH_TOO_LONG : E_OK;
}

std::unique_ptr<uint8_t[]> alloc_mem(uint64_t size) {
    // nothrow turns a failed allocation into a null pointer that callers must test, and the
    // trailing parentheses zero the bytes.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

// Appends c unless text already ends in it; 54 when it does not fit in capacity.
error_code_t repair_tail(char* text, size_t capacity, char c) {
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == c) {
        return E_OK;
    }
    // Room is needed for c and for the terminator: with a capacity of 8, a text of 6 characters
    // can still grow and one of 7 cannot.
    if (len + 2 > capacity) {
        return E_PATH_TOO_LONG;
    }
    text[len] = c;
    text[len + 1] = '\0';
    return E_OK;
}

// Cuts a longer src to capacity - 1 characters without reporting it, and dst ends up terminated in
// either case. capacity must be at least 1, or the subtraction wraps.
void copy_text(char* dst, size_t capacity, const char* src) {
    const size_t n = ::strnlen(src, capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

uint32_t decimal_digits(uint64_t v) {
    // Starting at 1 makes 0 count as one digit; 1024 is divided three times (102, 10, 1) and gives
    // 4.
    uint32_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

} // namespace

smart_io::smart_io() = default;

// Closes what is still open in the descriptor table. The table is null when init stopped before
// allocating it; otherwise its length is sys_conf_open_max_, and -1 marks a slot with nothing to
// close.
smart_io::~smart_io() {
    if (data_fd_ptr_) {
        for (uint32_t i = 0; i < sys_conf_open_max_; ++i) {
            if (data_fd_ptr_[i] != -1) {
                close_file_with_idx(data_fd_ptr_[i], i);
                data_fd_ptr_[i] = -1;
            }
        }
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "release smart_io\n");
}

// The reference shows the live context: after a load it holds the geometry read from file 0, which
// may differ from what the caller gave to init. It is valid as long as this object lives.
const smart_io_context& smart_io::get_io_context() const {
    SMART_LOG(LOG_LEVEL_CHECK, 0, "get smart_io_context:%s\n", io_context_.dump().c_str());
    return io_context_;
}

error_code_t smart_io::init(const smart_io_context& ctx) {
    if (is_init_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "smart_io repeat inited:[is_init_=%d]\n", static_cast<int>(is_init_));
        return E_INIT_TWICE;
    }
    // Set before the steps run, so an init that fails midway also blocks a second attempt on the
    // same object.
    is_init_ = true;
    // The order matters. The table needs the system limit, the name check needs the tails already
    // repaired, and load needs the table and the final path. The gap block comes last because its
    // size may be replaced by the one read from file 0.
    const std::function<error_code_t()> steps[] = {
        [&] { return init_context(ctx); },
        [this] { return get_sys_conf(); },
        [this] { return init_fd_data_ptr(); },
        [this] { return init_iov_inner_ptr(); },
        [this] { return repair_tail(io_context_.data_path, sizeof(io_context_.data_path), '/'); },
        [this] { return repair_tail(io_context_.file_prefix, sizeof(io_context_.file_prefix), '_'); },
        [this] { return check_file_name_too_long(); },
        [this] { return load(); },
        [this] { return init_gap_block(); },
    };
    // The first failing step ends init and its code goes to the caller unchanged.
    for (const auto& step : steps) {
        const error_code_t rc = step();
        if (rc != E_OK) {
            return rc;
        }
    }
    return E_OK;
}

error_code_t smart_io::init_context(const smart_io_context& ctx) {
    // A mode above 1 or an empty path or prefix (nothing for the repair step to
    // test) is refused before anything is touched.
    if (ctx.init_type > 1 || ctx.io_type > 1 || ctx.data_path[0] == '\0' || ctx.file_prefix[0] == '\0') {
        SMART_LOG(LOG_LEVEL_WARN, 0, "smart_io bad context:[init_type=%u][io_type=%u][data_path=%.64s][prefix=%.64s]\n",
                  ctx.init_type, ctx.io_type, ctx.data_path, ctx.file_prefix);
        return E_BAD_ARG;
    }
    // The ceiling is tested before the settings are copied into io_context_, so an oversized user
    // area is refused first.
    if (ctx.pool_info.user_data_size_ > smart_io_pool_info::k_user_data_max) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "check pool info failed:[user_data_size_=%ju]\n",
                  static_cast<uintmax_t>(ctx.pool_info.user_data_size_));
        return E_POOL_GEOMETRY;
    }
    io_context_.init_type = ctx.init_type;
    io_context_.io_type = ctx.io_type;
    copy_text(io_context_.data_path, sizeof(io_context_.data_path), ctx.data_path);
    copy_text(io_context_.file_prefix, sizeof(io_context_.file_prefix), ctx.file_prefix);
    copy_text(io_context_.log_prefix, sizeof(io_context_.log_prefix), ctx.log_prefix);
    io_context_.pool_info = ctx.pool_info;
    // init_file_head copies from this buffer and does not test it, so a missing one has to stop
    // init here.
    if (!io_context_.pool_info.user_data_) {
        return E_POOL_ALLOC;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "init with smart_io_context:%s\n", io_context_.dump().c_str());
    return E_OK;
}

error_code_t smart_io::get_sys_conf() {
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const long iov_max = ::sysconf(_SC_IOV_MAX);
    // sysconf returns -1 both on an error and for a limit that is indeterminate; either way there
    // is no number to size the arrays with.
    if (open_max == -1 || iov_max == -1) {
        return E_SYS_LIMITS;
    }
    // The result is both the length of the descriptor table and the bound on file numbers. The
    // lower limit of 1 keeps a slot for file 0, and the cap keeps the table small where the system
    // allows a huge number of descriptors.
    sys_conf_open_max_ = static_cast<uint32_t>(std::clamp<long>(open_max, 1, k_open_max_cap));
    sys_conf_iov_max_ = static_cast<uint32_t>(std::clamp<long>(iov_max, 2, k_iov_max_cap));
    return E_OK;
}

error_code_t smart_io::init_fd_data_ptr() {
    if (!data_fd_ptr_) {
        data_fd_ptr_.reset(new (std::nothrow) int[sys_conf_open_max_]);
        if (!data_fd_ptr_) {
            return E_POOL_ALLOC;
        }
    }
    // new leaves the ints uninitialized, and -1 is what load_from_disk and the destructor take as
    // a slot with no open file.
    std::fill(data_fd_ptr_.get(), data_fd_ptr_.get() + sys_conf_open_max_, -1);
    return E_OK;
}

error_code_t smart_io::init_iov_inner_ptr() {
    if (!inner_iov_) {
        // The length is the clamped system limit, so get_sys_conf must have run before this step.
        inner_iov_.reset(new (std::nothrow) iovec[sys_conf_iov_max_]());
    }
    return inner_iov_ ? E_OK : E_POOL_ALLOC;
}

error_code_t smart_io::init_gap_block() {
    if (!gap_block_) {
        // alloc_mem zeroes the buffer, which makes this one block of zero bytes, in the block size
        // in force once load has run.
        gap_block_ = alloc_mem(io_context_.pool_info.block_size_);
    }
    return gap_block_ ? E_OK : E_POOL_ALLOC;
}

error_code_t smart_io::check_file_name_too_long() {
    const size_t path_len = std::strlen(io_context_.data_path);
    const size_t prefix_len = std::strlen(io_context_.file_prefix);
    // File numbers stay below sys_conf_open_max_, so its digit count covers the longest suffix: a
    // limit of 1024 allows numbers up to 1023, four digits.
    const size_t digits = decimal_digits(sys_conf_open_max_);
    SMART_LOG(LOG_LEVEL_INFO, 0, "smart_io check path_len=%lu, prefix_len=%lu, max_end_fix=%lu\n",
              static_cast<unsigned long>(path_len), static_cast<unsigned long>(prefix_len),
              static_cast<unsigned long>(digits));
    // The strict comparison leaves a byte for the terminator: 20 + 5 + 4 = 29 characters need a
    // k_name_max of at least 30. The assertion in file_name relies on this test.
    return path_len + prefix_len + digits < k_name_max ? E_OK : E_PATH_TOO_LONG;
}

error_code_t smart_io::check_pool_info() {
    const smart_io_pool_info& p = io_context_.pool_info;
    // Both values are used as divisors, the block size when file sizes are turned into counts and
    // the block count in block_offset, so zero is refused on its own first.
    if (p.block_size_ == 0 || p.file_block_count_max_ == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "check pool info failed:[block_size_=%ju][file_block_count_max_=%ju]\n",
                  static_cast<uintmax_t>(p.block_size_), static_cast<uintmax_t>(p.file_block_count_max_));
        return E_POOL_GEOMETRY;
    }
    if (!p.is_sane()) {
        SMART_LOG(LOG_LEVEL_WARN, 0,
                  "check pool info failed:[block_size_=%ju][file_block_count_max_=%ju][user_data_size_=%ju]"
                  "[file_size_max_=%ju]\n",
                  static_cast<uintmax_t>(p.block_size_), static_cast<uintmax_t>(p.file_block_count_max_),
                  static_cast<uintmax_t>(p.user_data_size_), static_cast<uintmax_t>(p.file_size_max_));
        return E_POOL_GEOMETRY;
    }
    return E_OK;
}

error_code_t smart_io::load() {
    error_code_t rc;
    // The read mode is tested before init_type, so a reader does not format the pool even when its
    // context asks for that.
    if (io_context_.io_type == smart_io_context::k_io_read) {
        rc = try_load_from_disk();
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "try load pool failed:[%s]\n", io_context_.data_path);
        }
    } else if (io_context_.init_type == smart_io_context::k_init_format) {
        rc = format_pool();
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "format pool failed:[%s]\n", io_context_.data_path);
        }
    } else {
        rc = load_from_disk();
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_CHECK, 0, "load pool failed:[%s]\n", io_context_.data_path);
        }
    }
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "load pool failed\n");
    }
    return rc;
}

error_code_t smart_io::format_pool() {
    error_code_t rc = check_pool_info();
    if (rc != E_OK) {
        return rc;
    }
    // No head is read on this path, so the divisor used by block_offset is set from the caller's
    // settings.
    blocks_per_file_ = io_context_.pool_info.file_block_count_max_;
    // Old files go first. A leftover file 1 would otherwise continue the run of numbers after the
    // new file 0 and be checked as part of the new pool.
    rc = remove_pool(io_context_.data_path, io_context_.file_prefix);
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "remove old pool failed:[%s]\n", io_context_.data_path);
        return rc;
    }
    rc = create_pool(io_context_.data_path);
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "create new pool failed:[%s]\n", io_context_.data_path);
        return rc;
    }
    int fd = -1;
    rc = create_file(0, fd);
    if (rc == E_OK) {
        set_pool_file_count(1);
        rc = init_file_head(fd);
    }
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "init file head failed:[%s%s%u]\n", io_context_.data_path, io_context_.file_prefix,
                  0u);
        // fd is still -1 when create_file itself failed; only a descriptor that was opened is
        // closed.
        if (fd != -1) {
            close_file_with_idx(fd, 0);
        }
        data_fd_ptr_[0] = -1;
        return rc;
    }
    // The table takes over the descriptor only after the head is complete. Until then the local fd
    // owns it, so the error path and the destructor cannot both close it.
    data_fd_ptr_[0] = fd;
    return E_OK;
}

// Makes every missing directory on the path by cutting the buffer at each slash in turn. For
// "/a/b/" the loop makes "/a", then "/a/b", and the test after the loop finds the whole path
// present.
error_code_t smart_io::create_pool(const char* path) {
    char buf[k_path_max];
    copy_text(buf, sizeof(buf), path);
    const size_t len = std::strlen(buf);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "pool:[%s],len:[%zu]\n", buf, len);
    // Starting at 1 passes over the slash of an absolute path, where the cut would leave an empty
    // name.
    for (size_t i = 1; i < len; ++i) {
        if (buf[i] != '/') {
            continue;
        }
        buf[i] = '\0';
        // Another process may make the directory between the test and mkdir, so EEXIST counts as
        // success.
        if (!is_exist(buf) && ::mkdir(buf, k_dir_mode) != 0 && errno != EEXIST) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "mkdir failed:[%s]\n", buf);
            return E_CREATE_DIR;
        }
        // The slash is put back so that the next cut yields the longer path and not the same one
        // again.
        buf[i] = '/';
    }
    // Needed for a path without a closing slash, whose last part the loop does not reach.
    if (!is_exist(buf)) {
        if (::mkdir(buf, k_dir_mode) != 0 && errno != EEXIST) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "mkdir failed:[%s]\n", buf);
            return E_CREATE_DIR;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "folder:[%s]\n", buf);
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "create pool suc:[%s]\n", buf);
    return E_OK;
}

error_code_t smart_io::load_from_disk() {
    // A missing directory has its own code, which try_load_from_disk passes on as an error, while
    // a directory without a pool file ends in E_BAD_FILE_HEAD and is tolerated for a reader.
    if (!is_exist(io_context_.data_path)) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "pool not exist:[%s]\n", io_context_.data_path);
        return E_POOL_MISSING;
    }
    error_code_t rc = check_effective_data();
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_CHECK, 0, "check pool failed:prefix[%s]\n", io_context_.file_prefix);
        return rc;
    }
    // Uses the geometry and the file count that check_effective_data has just set, so the two
    // calls cannot change places.
    rc = calculate_pool_data_count();
    if (rc != E_OK) {
        return rc;
    }
    for (uint64_t i = 0; i < pool_file_count_; ++i) {
        // Slots that are already open are kept, so a repeated load opens only the files that are
        // new to the table.
        if (data_fd_ptr_[i] == -1) {
            rc = open_file(i, data_fd_ptr_[i]);
            if (rc != E_OK) {
                return rc;
            }
        }
        // A plain write through the descriptor would now append to the file.
        rc = seek_file(data_fd_ptr_[i], 0, SEEK_END);
        if (rc != E_OK) {
            return rc;
        }
    }
    return E_OK;
}

error_code_t smart_io::try_load_from_disk() {
    const error_code_t rc = load_from_disk();
    if (rc == E_BAD_FILE_HEAD) {
        return E_OK; // no pool file yet: the first read tries again
    }
    // The flag is set only by a complete load. The early return above also reports E_OK but leaves
    // the flag as it was, so the return code alone does not tell whether the geometry came from
    // disk.
    if (rc == E_OK) {
        is_loaded_ = true;
    }
    return rc;
}

error_code_t smart_io::check_effective_data() {
    int64_t last_no = -1;
    error_code_t rc = get_valid_endfix_no(last_no);
    if (rc != E_OK) {
        return rc;
    }
    // -1 means that no file numbered 0 was found, so there is no head to take the geometry from.
    if (last_no != -1) {
        rc = check_files_valid(last_no);
        if (rc != E_OK) {
            return rc;
        }
    }
    // check_files_valid sets the count. If it is still zero, no usable pool was found, and the
    // code returned here is the one a reader takes as not there yet.
    return pool_file_count_ == 0 ? E_BAD_FILE_HEAD : E_OK;
}

// Finds the end of the unbroken run of file numbers that starts at 0. The numbers 0, 1, 2, 4 give
// 2, while 1, 2 give -1. A gap is logged and is no error, so the files behind it are left out of
// the pool.
error_code_t smart_io::get_valid_endfix_no(int64_t& last_no) {
    DIR* dir = ::opendir(io_context_.data_path);
    if (dir == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "open pool dir failed:[%s]\n", io_context_.data_path);
        return E_OPEN_DIR;
    }
    std::vector<uint64_t> numbers;
    for (struct dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir)) {
        const char* endfix = nullptr;
        if (!is_pool_name(e->d_name, io_context_.file_prefix, &endfix)) {
            continue;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, 0,
                  "pool file info:|[filename:%-10s\td_info:%ld\t d_off:%ld\t d_reclen:%hu, suffix:%s]\n", e->d_name,
                  static_cast<long>(e->d_ino), static_cast<long>(e->d_off), e->d_reclen, endfix);
        uint64_t v = 0;
        bool fits = true;
        for (const char* p = endfix; *p != '\0' && fits; ++p) {
            // The builtins return true on overflow, which ends the loop. For "12", v goes from 0
            // to 1 and then to 1 * 10 + 2 = 12; an empty endfix leaves 0.
            fits =
                !__builtin_mul_overflow(v, 10u, &v) && !__builtin_add_overflow(v, static_cast<uint64_t>(*p - '0'), &v);
        }
        if (fits) {
            numbers.push_back(v); // a number beyond 64 bits can only lie after a gap
        }
    }
    if (::closedir(dir) != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "close dir failed:[io_context_.data_path=%s]\n", io_context_.data_path);
        return E_READ_DIR;
    }
    if (numbers.empty()) {
        return E_OK;
    }
    // readdir gives no useful order, and the run can be followed only through sorted numbers.
    std::sort(numbers.begin(), numbers.end());
    if (numbers[0] == 0) {
        last_no = 0;
        size_t i = 1;
        // A number that occurs twice ends the run just as a gap does, because it is not one more
        // than its neighbour.
        while (i < numbers.size() && numbers[i] == numbers[i - 1] + 1) {
            last_no = static_cast<int64_t>(numbers[i]);
            ++i;
        }
        if (i == numbers.size()) {
            return E_OK;
        }
    }
    SMART_LOG(LOG_LEVEL_WARN, 0, "file suffixs error,last normal suffix file:[data_%jd]\n",
              static_cast<intmax_t>(last_no));
    return E_OK;
}

error_code_t smart_io::check_files_valid(int64_t last_no) {
    const bool reader = io_context_.io_type == smart_io_context::k_io_read;
    // The file number is the index into the descriptor table, so the last one must lie below the
    // table's length.
    if (static_cast<uint64_t>(last_no) >= sys_conf_open_max_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "fd has been run out:[sys_conf_open_max=%u]\n", sys_conf_open_max_);
        return E_FD_EXHAUSTED;
    }
    uint64_t failed = 0;
    // The heads come before the sizes, because reading file 0 fills in the geometry that the size
    // tests below compare with.
    error_code_t rc = check_files_head(static_cast<uint64_t>(last_no) + 1, 0, &failed);
    if (rc == E_HEAD_SHORT && reader && failed == static_cast<uint64_t>(last_no)) {
        // The writer has created the last file and not yet written its head.
        if (last_no == 0) {
            return E_BAD_FILE_HEAD;
        }
        // With files 0 to 3 and a short head in file 3, the pool is taken as 0 to 2. Those heads
        // have already passed, since the check stopped at file 3, and file 2 now counts as the
        // last one in the size loop.
        --last_no;
        rc = E_OK;
    }
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "check pool %s failed:read\n", io_context_.data_path);
        return rc;
    }
    const smart_io_pool_info& p = io_context_.pool_info;
    for (int64_t i = 0; i <= last_no; ++i) {
        char name[k_name_max];
        file_name(static_cast<uint64_t>(i), name);
        uint64_t size = 0;
        if (get_file_size(name, size) != E_OK) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "can not get file size:[file_name=%s,file_size=%ju]\n", name,
                      static_cast<uintmax_t>(size));
            return E_FILE_SIZE;
        }
        if (size > p.file_size_max_) {
            SMART_LOG(LOG_LEVEL_WARN, 0,
                      "file size is bigger than limit:[file_size=%ju, io_context_.pool_info.get_file_size_max()=%ju]\n",
                      static_cast<uintmax_t>(size), static_cast<uintmax_t>(p.file_size_max_));
            return E_FILE_SIZE;
        }
        if (size == p.file_size_max_) {
            continue;
        }
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "[file_size=%ju, io_context_.pool_info.get_file_size_max()=%ju]\n",
                  static_cast<uintmax_t>(size), static_cast<uintmax_t>(p.file_size_max_));
        // Block counts assume that every file before the last is full, so a short one in the
        // middle would shift the number of each block after it.
        if (i != last_no) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "not last file incomplete[file_name=%s,file_size=%ju,full_size=%ju]\n", name,
                      static_cast<uintmax_t>(size), static_cast<uintmax_t>(p.file_size_max_));
            return E_FILE_NOT_FULL;
        }
        const uint64_t body = smart_io_pool_info::k_head_size + p.user_data_size_;
        // With a body of 100 bytes and blocks of 64, a size of 292 leaves (292 - 100) % 64 = 0 and
        // a size of 300 leaves 8.
        const uint64_t left = size < body ? size : (size - body) % p.block_size_;
        // A reader meets a writer inside a block: the whole blocks before it count.
        if (left != 0 && !reader) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "last blk incomplete[file_name=%s,file_size=%ju,size_left=%ju]\n", name,
                      static_cast<uintmax_t>(size), static_cast<uintmax_t>(left));
            return E_PARTIAL_BLOCK;
        }
    }
    // The count changes only after every file has passed, so a failed check does not announce new
    // files to the handler.
    set_pool_file_count(static_cast<uint64_t>(last_no) + 1);
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "[endfix_effective_no=%jd, pool_file_count_=%ju]\n", static_cast<intmax_t>(last_no),
              static_cast<uintmax_t>(pool_file_count_));
    return E_OK;
}

// Checks count files from first_no on, each through a descriptor of its own that is closed again.
// When failed_no is given, it holds the number of the file last looked at, which on an error is
// the one that failed.
error_code_t smart_io::check_files_head(uint64_t count, uint64_t first_no, uint64_t* failed_no) {
    if (count == 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "invalid file:[file_count=%ju]\n", static_cast<uintmax_t>(count));
        return E_BAD_FILE_HEAD;
    }
    for (uint64_t no = first_no; no < first_no + count; ++no) {
        if (failed_no != nullptr) {
            *failed_no = no;
        }
        char name[k_name_max];
        file_name(no, name);
        if (!is_exist(name)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "can not visit file:[%s]\n", name);
            return E_BAD_FILE_HEAD;
        }
        int fd = -1;
        error_code_t rc = open_file(no, fd);
        if (rc != E_OK) {
            return rc;
        }
        // File 0 defines the settings and the other heads are compared with them, so file 0 must
        // have been read or formatted before a later file is checked alone.
        if (no == 0) {
            rc = read_first_head(fd, name);
        } else {
            const smart_io_pool_info& p = io_context_.pool_info;
            const uint64_t size = smart_io_pool_info::k_head_size + p.user_data_size_;
            // The buffer also covers the user data, so a head that breaks off inside that area is
            // found short, although only the four settings are compared.
            std::unique_ptr<uint8_t[]> head = alloc_mem(size);
            if (!head) {
                SMART_LOG(LOG_LEVEL_WARN, 0, "alloc file head mem failed\n");
                rc = E_POOL_ALLOC;
            } else {
                const ssize_t r = retry([&] { return ::pread(fd, head.get(), size, 0); });
                if (r < 0) {
                    SMART_LOG(LOG_LEVEL_WARN, 0, "read pool %s failed:read,filename=%s,error_no=%d\n",
                              io_context_.data_path, name, errno);
                    rc = E_HEAD_MISMATCH;
                } else if (static_cast<uint64_t>(r) < size) {
                    SMART_LOG(LOG_LEVEL_WARN, 0, "read pool %s failed，data imcomplete:read,filename=%s,error_no=%d\n",
                              io_context_.data_path, name, 0);
                    // Kept apart from a mismatch because check_files_valid forgives a short head
                    // in the last file for a reader.
                    rc = E_HEAD_SHORT;
                } else if (get_le64(head.get()) != p.block_size_ ||
                           get_le64(head.get() + 8) != p.file_block_count_max_ ||
                           get_le64(head.get() + 16) != p.file_size_max_ ||
                           get_le64(head.get() + 24) != p.user_data_size_) {
                    SMART_LOG(LOG_LEVEL_WARN, 0, "check pool %s failed:filename=%s\n", io_context_.data_path, name);
                    rc = E_HEAD_MISMATCH;
                }
            }
        }
        // Runs after a failed check as well, so the descriptor does not leak; a close error is
        // reported only when nothing went wrong before it.
        if (close_file_with_name(fd, name) != 0 && rc == E_OK) {
            rc = E_FILE_CLOSE;
        }
        if (rc != E_OK) {
            return rc;
        }
    }
    return E_OK;
}

// File 0's settings become the pool's, after they are checked: a damaged head
// never sizes an allocation.
error_code_t smart_io::read_first_head(int fd, const char* name) {
    uint8_t head[smart_io_pool_info::k_head_size];
    // pread takes the offset as an argument, so the settings and the user data are read without
    // moving the file position.
    ssize_t r = retry([&] { return ::pread(fd, head, sizeof(head), 0); });
    if (r < 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "read pool %s failed:read,filename=%s,error_no=%d\n", io_context_.data_path, name,
                  errno);
        return E_HEAD_MISMATCH;
    }
    if (static_cast<size_t>(r) < sizeof(head)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "read pool %s failed，data imcomplete:read,filename=%s,error_no=%d\n",
                  io_context_.data_path, name, 0);
        return E_HEAD_SHORT;
    }
    smart_io_pool_info& p = io_context_.pool_info;
    const uint64_t block_size = get_le64(head);
    const uint64_t count = get_le64(head + 8);
    const uint64_t full = get_le64(head + 16);
    const uint64_t user_size = get_le64(head + 24);
    uint64_t expected = 0;
    // The stored full size must equal the one computed from the other settings, so the four
    // numbers have to agree with each other and not just lie in range.
    if (block_size == 0 || block_size >= (1ULL << 32) || count == 0 ||
        user_size < smart_io_pool_info::k_user_data_min || user_size > smart_io_pool_info::k_user_data_max ||
        !smart_io_pool_info::full_file_size(block_size, count, user_size, expected) || expected != full) {
        SMART_LOG(LOG_LEVEL_WARN, 0,
                  "damaged pool head:[file_name=%s][block_size_=%ju][file_block_count_max_=%ju][file_size_max_=%ju]"
                  "[user_data_size_=%ju]\n",
                  name, static_cast<uintmax_t>(block_size), static_cast<uintmax_t>(count), static_cast<uintmax_t>(full),
                  static_cast<uintmax_t>(user_size));
        return E_POOL_GEOMETRY;
    }
    // The buffer must hold user_size bytes before the read below fills it; it is replaced only
    // when the size differs or there is none.
    if (user_size != p.user_data_size_ || !p.user_data_) {
        if (!p.resize_user_data(user_size)) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "alloc file head mem failed\n");
            return E_POOL_ALLOC;
        }
    }
    // Taken over only after the tests and the allocation have succeeded.
    p.block_size_ = block_size;
    p.file_block_count_max_ = count;
    p.file_size_max_ = full;
    p.user_data_size_ = user_size;
    r = retry([&] { return ::pread(fd, p.user_data_.get(), user_size, smart_io_pool_info::k_head_size); });
    if (r < 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "read %s failed:read,filename=%s,error_no=%d\n", io_context_.data_path, name,
                  errno);
        return E_HEAD_MISMATCH;
    }
    if (static_cast<uint64_t>(r) < user_size) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "read pool %s failed，data imcomplete:read,filename=%s,error_no=%d\n",
                  io_context_.data_path, name, 0);
        return E_HEAD_SHORT;
    }
    SMART_LOG(LOG_LEVEL_CHECK, 0, "load smart_io_context:%s\n", io_context_.dump().c_str());
    const error_code_t rc = check_pool_info();
    if (rc == E_OK) {
        // Set last, so block_offset gets a divisor only from settings that passed both checks.
        blocks_per_file_ = count;
    }
    return rc;
}

error_code_t smart_io::calculate_pool_data_count() {
    char name[k_name_max];
    // Needs at least one file, otherwise the subtraction wraps; load_from_disk gets here only
    // after check_effective_data has found a nonzero count.
    file_name(pool_file_count_ - 1, name);
    uint64_t size = 0;
    const error_code_t rc = get_file_size(name, size);
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "get file size failed[%s]\n", name);
        return rc;
    }
    const smart_io_pool_info& p = io_context_.pool_info;
    const uint64_t body = smart_io_pool_info::k_head_size + p.user_data_size_;
    const uint64_t last = size < body ? 0 : (size - body) / p.block_size_;
    // Files before the last count as full. With 3 files of 10 blocks and 4 whole blocks in the
    // last, this is 4 + 2 * 10 = 24; the division above has already dropped a partly written
    // block.
    pool_data_count_ = last + (pool_file_count_ - 1) * p.file_block_count_max_;
    return E_OK;
}

// init has checked that every name of the pool fits.
void smart_io::file_name(uint64_t no, char* out) const {
    const int n = std::snprintf(out, k_name_max, "%s%s%ju", io_context_.data_path, io_context_.file_prefix,
                                static_cast<uintmax_t>(no));
    // A truncated name could match a different file, so the length is asserted and not just cut.
    SMART_ASSERT(n > 0 && n < static_cast<int>(k_name_max));
}

// Gives the position inside a file, not which file it is. With 10 blocks per file, a body of 100
// bytes and blocks of 64, seq 23 is slot 3 and starts at 100 + 3 * 64 = 292.
uint64_t smart_io::block_offset(uint64_t seq) const {
    const smart_io_pool_info& p = io_context_.pool_info;
    return smart_io_pool_info::k_head_size + p.user_data_size_ + (seq % blocks_per_file_) * p.block_size_;
}

error_code_t smart_io::open_file(uint64_t no, int& fd) {
    char name[k_name_max];
    file_name(no, name);
    // Without O_CREAT a missing file is an error. O_RDWR applies in the read mode too, so a reader
    // also needs write permission. On failure fd becomes -1, which keeps a table slot passed by
    // reference marked as empty.
    fd = retry([&] { return ::open(name, O_RDWR | O_CLOEXEC); });
    if (fd == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "open %u file filed:file_name=%s, error_no=%d\n", static_cast<unsigned>(no), name,
                  errno);
        return E_FILE_OPEN;
    }
    return E_OK;
}

error_code_t smart_io::create_file(uint64_t no, int& fd) {
    char name[k_name_max];
    file_name(no, name);
    // O_TRUNC empties a file left under the same name, so the head starts at offset 0 with no old
    // blocks behind it.
    fd = retry([&] { return ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, k_file_mode); });
    if (fd == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "open %u file failed:file_name=%s, error_no=%d\n", static_cast<unsigned>(no), name,
                  errno);
        return E_FILE_CREATE;
    }
    return E_OK;
}

// Adds the next file to the pool. The caller has to pass the current file count as no, because the
// count goes up by one whatever number was created.
error_code_t smart_io::create_pool_file(uint64_t no) {
    if (no >= sys_conf_open_max_) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "fd has been run out:[sys_conf_open_max=%u]\n", sys_conf_open_max_);
        return E_FD_EXHAUSTED;
    }
    // A reference to the slot, so create_file stores the descriptor straight into the table.
    int& fd = data_fd_ptr_[no];
    error_code_t rc = create_file(no, fd);
    if (rc != E_OK) {
        return rc;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "fd=%d,file_name=%s%s%u\n", fd, io_context_.data_path, io_context_.file_prefix,
              static_cast<unsigned>(no));
    rc = init_file_head(fd);
    if (rc != E_OK) {
        // A file with a partial head would take the next blocks at wrong offsets
        // and fail every later load: it goes.
        char name[k_name_max];
        file_name(no, name);
        close_file_with_idx(fd, no);
        // The slot must not keep the closed descriptor, or the destructor would close that number
        // again, by then perhaps belonging to another file.
        fd = -1;
        ::unlink(name);
        return rc;
    }
    // Counted only once the head is complete, so the handler is not told of a file that is removed
    // again.
    set_pool_file_count(pool_file_count_ + 1);
    return E_OK;
}

// Writes at the current position, so fd must come straight from create_file, with an empty file
// and offset 0.
error_code_t smart_io::init_file_head(int fd) {
    const smart_io_pool_info& p = io_context_.pool_info;
    const uint64_t size = smart_io_pool_info::k_head_size + p.user_data_size_;
    std::unique_ptr<uint8_t[]> head = alloc_mem(size);
    if (!head) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "alloc mem for file head failed\n");
        return E_POOL_ALLOC;
    }
    // The offsets 0, 8, 16 and 24 are the ones check_files_head and read_first_head read back; a
    // change of the layout has to be made in all three places.
    put_le64(head.get(), p.block_size_);
    put_le64(head.get() + 8, p.file_block_count_max_);
    put_le64(head.get() + 16, p.file_size_max_);
    put_le64(head.get() + 24, p.user_data_size_);
    std::memcpy(head.get() + smart_io_pool_info::k_head_size, p.user_data_.get(), p.user_data_size_);
    const ssize_t r = retry([&] { return ::write(fd, head.get(), size); });
    if (r < 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "write file head failed:[fd=%d],[error_no=%d]\n", fd, errno);
        return E_HEAD_NOT_WRITTEN;
    }
    // A short write is not continued: it counts as a failure, and the callers close the file.
    if (static_cast<uint64_t>(r) < size) {
        SMART_LOG(LOG_LEVEL_ERR, 0, "write head not entire for disk full, fd=%d, write_ret=%d\n", fd,
                  static_cast<int>(r));
        return E_HEAD_NOT_WRITTEN;
    }
    return E_OK;
}

// The check uses a descriptor of its own, and the file is then opened afresh for the caller. For
// file 0 the check also reloads the pool's settings and user data from disk.
error_code_t smart_io::open_check_file(uint64_t no, int& fd) {
    const error_code_t rc = check_files_head(1, no);
    if (rc != E_OK) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "check file head failed:%s%s%u \n", io_context_.data_path, io_context_.file_prefix,
                  static_cast<unsigned>(no));
        return rc;
    }
    return open_file(no, fd);
}

error_code_t smart_io::get_file_size(const char* name, uint64_t& size) {
    // Cleared first, so a caller that logs the size after a failure prints 0 and not an old value.
    size = 0;
    // A separate descriptor is used because seeking to the end would otherwise move the position
    // of one held in the table.
    const int fd = retry([&] { return ::open(name, O_RDONLY | O_CLOEXEC); });
    if (fd == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "open file failed:file=[%s], fd=[%d],error_no=%d\n", name, -1, errno);
        return E_FILE_OPEN;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "lseek file failed:[fd=%d,file_name=%s,file_size=%jd],error_no=%d\n", fd, name,
                  static_cast<intmax_t>(-1), errno);
        ::close(fd);
        return E_FILE_SEEK;
    }
    size = static_cast<uint64_t>(end);
    return close_file_with_name(fd, name) == 0 ? E_OK : E_FILE_CLOSE;
}

// Reports only whether the move worked; the new position that lseek returns is dropped.
error_code_t smart_io::seek_file(int fd, int64_t offset, int whence) {
    if (::lseek(fd, static_cast<off_t>(offset), whence) == -1) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "lseek failed:[fd=%d],[error_no=%d]\n", fd, errno);
        return E_FILE_SEEK;
    }
    return E_OK;
}

// close is not retried after EINTR on Linux: the descriptor is gone either way.
int smart_io::close_file_with_idx(int fd, uint64_t no) {
    if (::close(fd) != 0 && errno != EINTR) {
        // Saved before the log call, which may change errno.
        const int err = errno;
        SMART_LOG(LOG_LEVEL_WARN, 0, "close failed:error_no=%d, file_idx=%u, fd=%d\n", err, static_cast<unsigned>(no),
                  fd);
        return err;
    }
    return 0;
}

// The counterpart for local descriptors that have no table slot, so the log shows the name. Like
// the other one it returns 0 or an errno value, not an error_code_t.
int smart_io::close_file_with_name(int fd, const char* name) {
    if (::close(fd) != 0 && errno != EINTR) {
        const int err = errno;
        SMART_LOG(LOG_LEVEL_WARN, 0, "[close failed:fd=%d,file_name=%s],error_no=%d\n", fd, name, err);
        return err;
    }
    return 0;
}

void smart_io::set_pool_file_count(uint64_t n) {
    // Stored before the handler runs, so a handler that looks at the pool sees the new count. The
    // handler is optional and is called on each set, even when the number stays the same.
    pool_file_count_ = n;
    if (file_change_handler_) {
        file_change_handler_(static_cast<uint32_t>(n));
    }
}

error_code_t smart_io::remove_pool(const char* path, const char* file_prefix) {
    // A directory that does not exist has nothing to clear and counts as success, which lets
    // format_pool go on to create it.
    if (is_exist(path)) {
        const error_code_t rc = remove_files(path, file_prefix);
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "clear pool failed:[path=%s] file_prefix=[%s] ret=%d\n", path, file_prefix,
                      static_cast<int>(rc));
            // The cause is in the log; callers get one code for every failed removal.
            return E_REMOVE_POOL;
        }
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "clear pool suc:[%s]\n", path);
    return E_OK;
}

// Removes the pool's own regular files and leaves the directory and everything else in it, so
// pools with different prefixes can share a directory.
error_code_t smart_io::remove_files(const char* path, const char* file_prefix) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "open dir failed:[path=%s]\n", path);
        return E_OPEN_DIR;
    }
    for (struct dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir)) {
        char full[k_path_max];
        const bool fits = get_file_path(path, e->d_name, full, sizeof(full)) == E_OK;
        SMART_LOG(LOG_LEVEL_DEBUG, 0, "[file_path=%s, dir_info->d_name=%s]\n", fits ? full : "", e->d_name);
        const char* endfix = nullptr;
        // A path that did not fit is cut off and could name another entry, so it is skipped.
        // is_file comes last because it is the only test here that goes to the file system.
        if (is_special_dir(e->d_name) || !fits || !is_pool_name(e->d_name, file_prefix, &endfix) || !is_file(full)) {
            continue;
        }
        // The first failure ends the pass, and files removed before it stay removed.
        if (::remove(full) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "remove file failed:[%s%s*]\n", full, file_prefix);
            ::closedir(dir);
            return E_REMOVE_FILE;
        }
    }
    if (::closedir(dir) != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "close dir failed:[path=%s]\n", path);
        return E_READ_DIR;
    }
    SMART_LOG(LOG_LEVEL_DEBUG, 0, "remove file suc:[%s%s*]\n", path, file_prefix);
    return E_OK;
}

// Empties a directory, subdirectories included, but keeps the directory itself; removing that is
// left to the caller, as the recursion below does for each subdirectory.
error_code_t smart_io::erase_dir(const char* path) {
    if (!is_dir(path)) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "dir not exist:[path=%s]\n", path);
        return E_BAD_ARG;
    }
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "opendir failed:[path=%s]\n", path);
        return E_OPEN_DIR;
    }
    for (struct dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir)) {
        char full[k_path_max];
        if (is_special_dir(e->d_name) || get_file_path(path, e->d_name, full, sizeof(full)) != E_OK) {
            continue;
        }
        if (is_file(full)) {
            if (::remove(full) != 0) {
                ::closedir(dir);
                SMART_LOG(LOG_LEVEL_WARN, 0, "remove file failed:[file_path=%s]\n", full);
                return E_REMOVE_FILE;
            }
            continue;
        }
        // Whatever is not a regular file comes here. A link or a socket is no directory either, so
        // the call returns E_BAD_ARG and the whole pass stops. Each level holds an open directory
        // and a path buffer on the stack.
        const error_code_t rc = erase_dir(full);
        if (rc != E_OK) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "erase_dir failed:[file_path=%s]\n", full);
            ::closedir(dir);
            return rc;
        }
        // rmdir accepts only an empty directory, so it has to follow the recursive call.
        if (::rmdir(full) != 0) {
            SMART_LOG(LOG_LEVEL_WARN, 0, "rmdir failed:[file_path=%s]\n", full);
            ::closedir(dir);
            return E_REMOVE_DIR;
        }
    }
    if (::closedir(dir) != 0) {
        SMART_LOG(LOG_LEVEL_WARN, 0, "closedir failed:[path=%s]\n", path);
        return E_READ_DIR;
    }
    return E_OK;
}

} // namespace nm_tarn_api

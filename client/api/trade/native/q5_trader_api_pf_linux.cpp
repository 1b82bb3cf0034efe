// The Linux private-flow file: a 4,096-byte record mapped shared, the last number as a u32 at 0
// and the trading day it belongs to at 4. A new trading day clears the number.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "q5_trader_api_imp.h"

namespace q5_api {

namespace {

constexpr std::size_t k_pf_file_size = 4096;

} // namespace

// The refusals of the account name, open, ftruncate and mmap all return false with nothing mapped,
// because any earlier record is unmapped first. The other methods here then see a null pointer and
// do nothing.
bool q5_trader_api_imp::load_pf_file() {
    unmap_pf_file();
    const std::string account = pf_file_account();
    if (account.empty()) {
        return false;
    }
    const std::string path = "./private_flow_" + account + ".dat";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "load_pf_file failed: errmsg:%s \n", std::strerror(errno));
        return false;
    }
    void* m = MAP_FAILED;
    // A new file grows with zeros, so it reads as number 0 and an empty day, while a 4,096-byte
    // file keeps its contents. Touching a mapped page beyond the end of the file would raise
    // SIGBUS.
    if (::ftruncate(fd, k_pf_file_size) == 0) {
        m = ::mmap(nullptr, k_pf_file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // close may overwrite errno, so the value is kept for the log line. The mapping outlives the
    // descriptor.
    const int saved = errno;
    ::close(fd);
    if (m == MAP_FAILED) {
        SMART_LOG(LOG_LEVEL_ERR, k_trade_log_module, "load_pf_file failed: errmsg:%s \n", std::strerror(saved));
        return false;
    }
    pf_record_ptr_ = static_cast<std::uint8_t*>(m);
    std::uint32_t no = 0;
    std::memcpy(&no, pf_record_ptr_, sizeof(no));
    SMART_LOG(LOG_LEVEL_CHECK, k_trade_log_module,
              "load_pf_file success: private_flow_no:[%u], file_trade_date:[%.*s], ser_trade_date:[%s]\n", no,
              static_cast<int>(::strnlen(reinterpret_cast<const char*>(pf_record_ptr_ + 4), 12)),
              reinterpret_cast<const char*>(pf_record_ptr_ + 4), trade_date_.c_str());
    return true;
}

void q5_trader_api_imp::unmap_pf_file() {
    if (pf_record_ptr_ != nullptr) {
        ::munmap(pf_record_ptr_, k_pf_file_size);
        pf_record_ptr_ = nullptr;
    }
}

void q5_trader_api_imp::log_pf_info(std::uint32_t n) {
    SMART_LOG(LOG_LEVEL_DEBUG, k_trade_log_module, "log_pf_info pf_no_to_pf_file<%u>\n", n);
    if (pf_record_ptr_ != nullptr) {
        std::memcpy(pf_record_ptr_, &n, sizeof(n));
        ::msync(pf_record_ptr_, 20, MS_ASYNC);
    }
}

void q5_trader_api_imp::pf_trading_day(const std::string& date) {
    if (pf_record_ptr_ == nullptr) {
        return;
    }
    // The day fills up to 12 bytes and may have no NUL, so its length is bounded.
    const int rec_date_len = static_cast<int>(::strnlen(reinterpret_cast<const char*>(pf_record_ptr_ + 4), 12));
    const std::size_t n = std::min<std::size_t>(date.size(), 12);
    // A longer date is compared by its first 12 bytes only, as that is all the record can hold;
    // otherwise it would differ on every call and clear the number each time.
    if (std::string(reinterpret_cast<const char*>(pf_record_ptr_ + 4), static_cast<std::size_t>(rec_date_len)) !=
        date.substr(0, n)) {
        // Clears the number (4 bytes) and the day (12), so a shorter date leaves no tail of the
        // old one.
        std::memset(pf_record_ptr_, 0, 16);
        std::memcpy(pf_record_ptr_ + 4, date.data(), n);
        ::msync(pf_record_ptr_, 20, MS_ASYNC);
    }
}

bool q5_trader_api_imp::pf_loaded() const { return pf_record_ptr_ != nullptr; }

// Returns 0 both for a cleared record and for no record; pf_loaded tells them apart.
std::uint32_t q5_trader_api_imp::pf_stored_no() const {
    std::uint32_t no = 0;
    if (pf_record_ptr_ != nullptr) {
        std::memcpy(&no, pf_record_ptr_, sizeof(no));
    }
    return no;
}

} // namespace q5_api

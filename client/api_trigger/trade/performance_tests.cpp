// orderprobe's performance tests: paced streams of orders, quotes and
// cancellations over the contracts of "contract_info.txt", on one instance.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CQ5FtdcTraderSpiTmp.h"
#include "Common_Test.h"
#include "ReadConfigFile.h"

namespace orderprobe {

namespace {

// The connection that performance_frame asks net_state and login_state about.
constexpr int k_trade = 1;
// Must match the value get_contract_type returns for a TAS contract.
constexpr int k_tas = 2;

// What a cancellation takes from a collected notice.
struct cancel_target {
    std::int64_t q5_order_id;
    char instrument[sizeof CQ5FtdcCancelOrderField::InstrumentID];
};

// The notices beyond cursor, copied out under the lock the engine thread
// appends with; the cursor then stands past them, so each is cancelled once.
template <class Rtn>
std::vector<cancel_target> take_uncancelled(std::mutex& lock, const std::vector<Rtn>& list, std::size_t& cursor) {
    // The targets are copied so that the caller can send its cancellations after the lock is
    // released, and so that later growth of the list cannot invalidate what it iterates over.
    std::vector<cancel_target> out;
    std::lock_guard<std::mutex> lk(lock);
    // The subtraction is unsigned and relies on cursor not exceeding the list size. The loop below
    // leaves them equal, so a list that is ever cleared needs its cursor reset under the same
    // lock.
    out.reserve(list.size() - cursor);
    for (; cursor < list.size(); ++cursor) {
        cancel_target t{};
        t.q5_order_id = list[cursor].Q5OrderID;
        // The copy below takes the size from the target; this keeps it from reading past the
        // notice's field if the two sizes ever differ.
        static_assert(sizeof t.instrument == sizeof list[cursor].InstrumentID);
        std::memcpy(t.instrument, list[cursor].InstrumentID, sizeof t.instrument);
        out.push_back(t);
    }
    return out;
}

// A contract name into a record field, cut to the field and NUL-ended.
template <std::size_t N, std::size_t M>
void put_name(char (&dst)[N], const char (&src)[M]) {
    // The bound covers both arrays: src may lack a terminator, and one byte of dst stays free for
    // it. A 10-character name going into 8 bytes gives n = 7. Bytes of dst behind the NUL keep
    // their old content.
    const std::size_t n = strnlen(src, std::min(N - 1, M));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The next request number, as both RequestID and LocalOrderID of r.
template <class Rec>
void take_number(std::int32_t& counter, Rec& r) {
    // Incremented before use, so the counter holds the number last given out. Quotes and orders
    // draw on the same counter, which keeps their numbers apart within a test.
    ++counter;
    r.RequestID = counter;
    r.LocalOrderID = counter;
}

void pause_ms(int ms) {
    // Zero or a negative interval means no pause. The test also keeps a negative value from
    // becoming a huge unsigned one in the cast.
    if (ms > 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000u);
    }
}

// The quote prices of a contract: bid halfway between the limits, ask halfway
// between bid and high, both cut to whole numbers.
double bid_of(const contract_info_t& c) { return std::trunc((c.high_price + c.low_price) / 2); }
// With high 110 and low 100 the bid is 105 and the ask is 105 + 2.5, cut to 107. A narrow range
// can make them equal: 101 and 100 give 100 for both.
double ask_of(const contract_info_t& c) {
    const double b = bid_of(c);
    return std::trunc(b + (c.high_price - b) / 2);
}

// Counts one iteration; true when it reached the limit.
bool count_iteration(CQ5FtdcTraderSpiTmp& spi) { return ++spi.m_iOrderCount >= spi.m_iMaxContractOrderVolume; }
void limit_line(int i) { TestLogOut(i, "exceeding the max insert order\n"); }

void result_line(int i, const char* name, int ret) {
    if (ret != 0) {
        TestLogOut(i, "pApi->%s error %d!\n", name, ret);
    } else {
        TestLogOut(i, "pApi->%s success!\n", name);
    }
}

} // namespace

// Both macros work on names at the place of use: PVL needs a record called tmp and CVL one called
// tmp_cancel, besides the member m_iInstance. PRINT_PERF_QUOTE relies on this too, so its argument
// does not choose the record printed.
#define PVL(PFX, f) TestValuePrintf(m_iInstance, "\"" PFX #f " : \"", "tmp." #f, tmp.f)
#define CVL(f) TestValuePrintf(m_iInstance, "\"doTest_CancelOrder " #f " : \"", "tmp_cancel." #f, tmp_cancel.f)

namespace {

// The frame every performance test shares: header, refusals, the records
// read, the contract list, then body(contract, type) per contract that is no
// TAS contract. body returns false when the limit ended the test.
template <class Spi, class Read, class Body>
int performance_frame(Spi& spi, const char* tag, Read read, Body body) {
    const int i = spi.m_iInstance;
    TestLogOut(i, "-----------------%s--------------------------\n", tag);
    const char* why = nullptr;
    // The null test comes first in the chain, and the login is asked about only once the
    // connection stands, so the log names the earliest obstacle.
    if (spi.m_pApi == nullptr) {
        why = "can not do!";
    } else if (!spi.net_state(k_trade)) {
        why = "not connect!";
    } else if (!spi.login_state(k_trade)) {
        why = "not login!";
    }
    if (why != nullptr) {
        TestLogOut(i, "%s %s\n", tag, why);
        return -1;
    }
    // Runs once, after the refusals and before any contract, because the config readers reset the
    // whole record; inside the loop that would wipe the fields body has set.
    read();
    // The list stays in the object, so the first test to need it loads the file and later tests
    // reuse it.
    if (spi.m_vecContractInfo.empty() && spi.get_contract_info() != 0) {
        TestLogOut(i, "get_contract_info failed\n");
        return -1;
    }
    // Reset here, so the order limit applies to one test run and not to the sum of several.
    spi.m_iOrderCount = 0;
    // The loop walks the member list itself, so body must not add or remove contracts.
    for (const contract_info_t& c : spi.m_vecContractInfo) {
        const int type = get_contract_type(c.contract_id, c.exchange_id);
        if (type == k_tas) {
            continue;
        }
        // Reaching the limit also returns 0; the missing closing line in the log is what tells it
        // from a complete run.
        if (!body(c, type)) {
            return 0;
        }
    }
    TestLogOut(i, "+++++++++++++++++%s+++++++++++++++++++++++++++++\n", tag);
    return 0;
}

} // namespace

// Each contract gets four passes of m_iContractPerOrderVolume orders, so a volume of 5 means up to
// 20 orders per contract. One record serves them all: the config supplies the common fields once,
// and the loops overwrite the contract, side, price and numbers.
int CQ5FtdcTraderSpiTmp::doTest_PerformanceInsertOrder() {
    CQ5FtdcInsertOrderField tmp{};
    return performance_frame(
        *this, "doTest_PerformanceInsertOrder",
        [&] {
            TestLogOut(m_iInstance, "do Test Performance Insert Order\n");
            ReadConfigFile::GetInsertOrderParam(tmp, m_iInstance);
        },
        [&](const contract_info_t& c, int type) {
            put_name(tmp.InstrumentID, c.contract_id);
            tmp.InstrumentType = type;
            struct pass {
                std::int16_t buy_sell;
                std::int32_t open_close;
                bool high;
            };
            // Buys go out at the contract's high price and sells at its low price, first both
            // sides with open/close 1, then both with 2.
            static const pass k_passes[] = {{1, 1, true}, {2, 1, false}, {1, 2, true}, {2, 2, false}};
            for (const pass& p : k_passes) {
                tmp.BuySellType = p.buy_sell;
                tmp.OpenCloseType = p.open_close;
                tmp.InsertPrice = p.high ? c.high_price : c.low_price;
                for (int n = 0; n < m_iContractPerOrderVolume; ++n) {
                    tmp.OrderAmount = 1;
                    take_number(m_iRequestID, tmp);
                    PVL("doTest_PerformanceInsertOrder ", AccountID);
                    PVL("doTest_PerformanceInsertOrder ", LocalOrderID);
                    PVL("doTest_PerformanceInsertOrder ", InstrumentID);
                    PVL("doTest_PerformanceInsertOrder ", InsertPrice);
                    PVL("doTest_PerformanceInsertOrder ", OrderAmount);
                    PVL("doTest_PerformanceInsertOrder ", BuySellType);
                    PVL("doTest_PerformanceInsertOrder ", OpenCloseType);
                    PVL("doTest_PerformanceInsertOrder ", Speculator);
                    PVL("doTest_PerformanceInsertOrder ", InsertType);
                    PVL("doTest_PerformanceInsertOrder ", OrderType);
                    PVL("doTest_PerformanceInsertOrder ", OrderProperty);
                    PVL("doTest_PerformanceInsertOrder ", InstrumentType);
                    PVL("doTest_PerformanceInsertOrder ", MinMatchAmount);
                    PVL("doTest_PerformanceInsertOrder ", ReservedType2);
                    PVL("doTest_PerformanceInsertOrder ", RequestID);
                    PVL("doTest_PerformanceInsertOrder ", CustomCategory);
                    PVL("doTest_PerformanceInsertOrder ", ProfitLossPrice);
                    const int ret = m_pApi->ReqInsertOrder(&tmp);
                    pause_ms(m_iContractPerIntervalMs);
                    // Counted after sending: with a limit of 10 the tenth order still goes out and
                    // then ends the test, and a limit of 0 lets one order through. The order that
                    // reaches the limit gets the limit line in place of its result line.
                    if (count_iteration(*this)) {
                        limit_line(m_iInstance);
                        return false;
                    }
                    result_line(m_iInstance, "ReqInsertOrder", ret);
                }
            }
            return true;
        });
}

namespace {

// The quote of a contract: both sides of one lot at the contract's bid and ask.
void set_quote(CQ5FtdcQuoteInsertField& q, const contract_info_t& c, int type, std::int32_t open_close) {
    // Only these fields change from contract to contract; QuoteID, SeatID, the speculator flags
    // and the rest stay as the config gave them.
    put_name(q.InstrumentID, c.contract_id);
    q.InstrumentType = type;
    q.BuyInsertPrice = bid_of(c);
    q.SellInsertPrice = ask_of(c);
    q.BuyOrderAmount = 1;
    q.SellOrderAmount = 1;
    q.BuyOpenCloseType = open_close;
    q.SellOpenCloseType = open_close;
}

} // namespace

// The quote's value lines, shared by the two quote tests.
#define PRINT_PERF_QUOTE(tmp)                                          \
    do {                                                               \
        PVL("doTest_PerformanceQuoteInsertOrder ", AccountID);         \
        PVL("doTest_PerformanceQuoteInsertOrder ", LocalOrderID);      \
        PVL("doTest_PerformanceQuoteInsertOrder ", InstrumentID);      \
        PVL("doTest_PerformanceQuoteInsertOrder ", BuyInsertPrice);    \
        PVL("doTest_PerformanceQuoteInsertOrder ", SellInsertPrice);   \
        PVL("doTest_PerformanceQuoteInsertOrder ", BuyOrderAmount);    \
        PVL("doTest_PerformanceQuoteInsertOrder ", SellOrderAmount);   \
        PVL("doTest_PerformanceQuoteInsertOrder ", BuyOpenCloseType);  \
        PVL("doTest_PerformanceQuoteInsertOrder ", SellOpenCloseType); \
        PVL("doTest_PerformanceQuoteInsertOrder ", BuySpeculator);     \
        PVL("doTest_PerformanceQuoteInsertOrder ", SellSpeculator);    \
        PVL("doTest_PerformanceQuoteInsertOrder ", InsertType);        \
        PVL("doTest_PerformanceQuoteInsertOrder ", InstrumentType);    \
        PVL("doTest_PerformanceQuoteInsertOrder ", OrderProperty);     \
        PVL("doTest_PerformanceQuoteInsertOrder ", RequestID);         \
        PVL("doTest_PerformanceQuoteInsertOrder ", CustomCategory);    \
    } while (false)

// A round is one quote and two single-lot orders, taking three request numbers but counting once
// toward the limit, so a limit of 10 allows up to 30 requests. Rounds run with open/close 1 and
// then 2, and the orders use the same value as their quote.
int CQ5FtdcTraderSpiTmp::doTest_PerformanceQuoteInsertOrder() {
    CQ5FtdcQuoteInsertField tmp{};
    CQ5FtdcInsertOrderField order{};
    return performance_frame(
        *this, "doTest_PerformanceQuoteInsertOrder",
        [&] {
            TestLogOut(m_iInstance, "do Test Performance QuoteInsert Order\n");
            ReadConfigFile::GetQuoteInsertOrderParam(tmp, m_iInstance);
            ReadConfigFile::GetInsertOrderParam(order, m_iInstance);
        },
        [&](const contract_info_t& c, int type) {
            put_name(order.InstrumentID, c.contract_id);
            order.InstrumentType = type;
            order.OrderAmount = 1;
            for (const std::int32_t open_close : {1, 2}) {
                set_quote(tmp, c, type, open_close);
                order.OpenCloseType = open_close;
                for (int n = 0; n < m_iContractPerOrderVolume; ++n) {
                    take_number(m_iRequestID, tmp);
                    PRINT_PERF_QUOTE(tmp);
                    const int quote = m_pApi->ReqQuoteInsert(&tmp);
                    pause_ms(m_iContractPerIntervalMs);
                    // The two orders meet the quote: a sell at its bid, a buy at its ask.
                    int sides = 0;
                    for (const bool sell : {true, false}) {
                        order.BuySellType = sell ? 2 : 1;
                        // Prices are taken from the quote just sent instead of being computed
                        // again, so the orders cannot drift from it if the price rule changes.
                        order.InsertPrice = sell ? tmp.BuyInsertPrice : tmp.SellInsertPrice;
                        take_number(m_iRequestID, order);
                        // The results are combined bitwise, so any nonzero one makes the logged
                        // value nonzero. That value need not be a code the API returned: -2 and -3
                        // combine to -1.
                        sides |= m_pApi->ReqInsertOrder(&order);
                        pause_ms(m_iContractPerIntervalMs);
                    }
                    if (count_iteration(*this)) {
                        limit_line(m_iInstance);
                        return false;
                    }
                    result_line(m_iInstance, "QuoteInsert", quote | sides);
                }
            }
            return true;
        });
}

// Alternates between inserting a buy at the contract's low price and cancelling the orders whose
// notices have arrived by then. The notices are collected on another thread, so an order may be
// cancelled in a later round than the one that sent it.
int CQ5FtdcTraderSpiTmp::doTest_PerformanceCancelOrder() {
    CQ5FtdcCancelOrderField tmp_cancel{};
    CQ5FtdcInsertOrderField order{};
    return performance_frame(
        *this, "doTest_PerformanceCancelOrder",
        [&] {
            TestLogOut(m_iInstance, "do Test Performance Cancel Order\n");
            ReadConfigFile::GetCancleOrderParam(tmp_cancel, m_iInstance);
            ReadConfigFile::GetInsertOrderParam(order, m_iInstance);
        },
        [&](const contract_info_t& c, int type) {
            put_name(order.InstrumentID, c.contract_id);
            order.InstrumentType = type;
            for (int n = 0; n < m_iContractPerOrderVolume; ++n) {
                order.BuySellType = 1;
                order.OpenCloseType = 1;
                order.InsertPrice = c.low_price;
                order.OrderAmount = 1;
                take_number(m_iRequestID, order);
                const int ret = m_pApi->ReqInsertOrder(&order);
                pause_ms(m_iContractPerIntervalMs);
                // The limit is tested before the cancellations, so the last round sends its order
                // and leaves the notices gathered since the round before uncancelled. The cursor
                // is a member and is not reset here, so a later run picks them up.
                if (count_iteration(*this)) {
                    limit_line(m_iInstance);
                    return false;
                }
                result_line(m_iInstance, "ReqInsertOrder", ret);
                for (const cancel_target& t : take_uncancelled(m_rtn_lock, m_vecOrderRtn, m_iOrderRtnCancelled)) {
                    // Only the order id, the contract and the request number change per
                    // cancellation; LocalOrderID, OrderSysID and SessionID keep the values from
                    // the config.
                    tmp_cancel.Q5OrderID = t.q5_order_id;
                    std::memcpy(tmp_cancel.InstrumentID, t.instrument, sizeof tmp_cancel.InstrumentID);
                    // The order's number + 1; the counter stays, so the next insert takes it too.
                    tmp_cancel.RequestID = m_iRequestID + 1;
                    CVL(AccountID);
                    CVL(Q5OrderID);
                    CVL(LocalOrderID);
                    CVL(OrderSysID);
                    CVL(InstrumentID);
                    CVL(RequestID);
                    CVL(SessionID);
                    result_line(m_iInstance, "ReqCancelOrder", m_pApi->ReqCancelOrder(&tmp_cancel));
                }
            }
            return true;
        });
}

// The counterpart for quotes: each round inserts a quote and then cancels those whose notices have
// arrived. It has its own notice list and cursor, so it does not disturb the order cancellation
// test.
int CQ5FtdcTraderSpiTmp::doTest_PerformanceQuoteCancelOrder() {
    CQ5FtdcCancelOrderField cancel{};
    CQ5FtdcQuoteInsertField tmp{};
    CQ5FtdcInsertOrderField order{};
    return performance_frame(
        *this, "doTest_PerformanceQuoteCancelOrder",
        [&] {
            ReadConfigFile::GetQuoteCancleOrderParam(cancel, m_iInstance);
            TestLogOut(m_iInstance, "do Test Performance QuoteCancel Order\n");
            ReadConfigFile::GetQuoteInsertOrderParam(tmp, m_iInstance);
            ReadConfigFile::GetInsertOrderParam(order, m_iInstance);
        },
        [&](const contract_info_t& c, int type) {
            put_name(order.InstrumentID, c.contract_id);
            order.InstrumentType = type;
            set_quote(tmp, c, type, 1);
            // Both passes send the same quote with open/close 1 and differ only in their request
            // numbers, giving twice m_iContractPerOrderVolume quotes per contract.
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < m_iContractPerOrderVolume; ++n) {
                    take_number(m_iRequestID, tmp);
                    PRINT_PERF_QUOTE(tmp);
                    const int ret = m_pApi->ReqQuoteInsert(&tmp);
                    pause_ms(m_iContractPerIntervalMs);
                    // The result is kept and acted on after the cancellations, so the round that
                    // reaches the limit still cancels the notices it finds. The order cancellation
                    // test returns before that step.
                    const bool limit = count_iteration(*this);
                    for (const cancel_target& t : take_uncancelled(m_rtn_lock, m_vecQuoteRtn, m_iQuoteRtnCancelled)) {
                        cancel.Q5OrderID = t.q5_order_id;
                        std::memcpy(cancel.InstrumentID, t.instrument, sizeof cancel.InstrumentID);
                        // No request number is set here: the cancellation goes out with whatever
                        // the config reader left in the record.
                        result_line(m_iInstance, "ReqQuoteCancelOrder", m_pApi->ReqQuoteCancel(&cancel));
                    }
                    if (limit) {
                        limit_line(m_iInstance);
                        return false;
                    }
                    result_line(m_iInstance, "QuoteInsert", ret);
                }
            }
            return true;
        });
}

// Hands stats the three collections of one kind of request, in the order req, rsp, rtn. The caller
// chooses by the test it ran: true after a cancellation test, false after an insertion test.
void CQ5FtdcTraderSpiTmp::performance_stats(bool cancel) {
    if (cancel) {
        stats({&m_EmCancel_req, &m_EmCancel_rsp, &m_EmCancel_rtn});
    } else {
        stats({&m_EmInsert_req, &m_EmInsert_rsp, &m_EmInsert_rtn});
    }
}

} // namespace orderprobe

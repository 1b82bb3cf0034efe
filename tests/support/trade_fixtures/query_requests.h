/*
 * Builds the expected bytes of a query request from an opcode and one shared set of field values.
 * query_image takes the body length from query_body_size, creates a package_image of that size,
 * then writes each field at a literal offset. The two switches must list the same opcodes and
 * agree on layout, since a body has to reach the end of its last field. Nothing is shared between
 * calls, so one query_values can serve several opcodes.
 */
#pragma once
// The 27 query request packages as the query front must receive them, written from the request
// layouts' offsets (never the library's records): one image per opcode from one set of values.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "trade_fixtures/wire_image.h"

namespace trade_fixtures {

// What a query sends; each opcode takes the fields its layout has, the others stay unused.
struct query_values {
    std::uint64_t request_id = 0; // low 32 bits in the 4-byte layouts
    std::string account;          // 12 characters at most
    std::string contract;         // up to 136 bytes, written as given (NULs included)
    // Plain bytes copied unchanged into the image; no range check is made here.
    std::uint8_t exchange = 0, contract_type = 0, order_status = 0;
    // Their order on the wire depends on the opcode: 1503 and 1544 put second before first, 1505
    // puts first before second.
    std::uint8_t first = 0, second = 0; // the two results of the order-type conversion
    std::int64_t local_order_id = 0, q5_order_id = 0;
    std::uint8_t com_speculator = 0, exec_aband_flag = 0, open_close = 0;
    // The layouts leave 9 bytes for each, one more than the longest value: in 1556 they start at 5
    // and 14, and group_no follows at 23.
    std::string variety, variety2; // 8 bytes at most
    std::uint32_t group_no = 0;
};

// Gives the body length in bytes as a literal, so a wrong offset in query_image cannot shift it.
// An unlisted opcode throws instead of getting a default size.
inline std::size_t query_body_size(std::uint32_t opcode) {
    switch (opcode) {
        case 1501:
            return 21;
        case 1503:
        case 1544:
            return 178;
        case 1505:
            return 167;
        case 1507:
        case 1509:
        case 1523:
            return 155;
        case 1511:
            return 19;
        case 1513:
            return 18;
        case 1515:
            return 10;
        case 1517:
        case 1539:
            return 156;
        case 1527:
            return 156;
        case 1529:
            return 155;
        case 1531:
        case 1533:
            return 159;
        case 1535:
            return 178;
        case 1542:
            return 17;
        case 1546:
            return 4;
        case 1548:
            return 162;
        case 1550:
            return 173;
        // 18 bytes up to the variety plus its 9-byte slot make 27; 1556 reaches the same total by
        // another layout.
        case 1554:
            return 27;
        case 1556:
            return 27;
        case 1558:
            return 14;
        case 1560:
            return 18;
        case 1562:
            return 31;
        case 1564:
            return 142;
        default:
            throw std::invalid_argument("not a query opcode");
    }
}

inline package_image query_image(std::uint32_t opcode, const query_values& v) {
    // The size lookup runs first, so an unknown opcode throws here before any image exists.
    package_image p(opcode, query_body_size(opcode));
    // Keeps only the low half: 0x100000002 becomes 2. Opcodes 1531, 1533, 1535 and 1562 write the
    // full 64-bit id instead, which moves their later fields four bytes on.
    const auto id32 = static_cast<std::uint32_t>(v.request_id);
    switch (opcode) {
        case 1501:
            // The account slot is 13 bytes, 4 to 16. The 21-byte body leaves bytes 17 to 20
            // unwritten here, while 1542 ends at 17.
            p.u32(0, id32).text(4, v.account);
            break;
        case 1542:
            p.u32(0, id32).text(4, v.account);
            break;
        case 1546:
            p.u32(0, id32);
            break;
        case 1515:
            p.u32(0, id32).u8(4, v.exchange);
            break;
        case 1513:
            p.u32(0, id32).text(4, v.account).u8(17, v.exchange);
            break;
        case 1511:
            p.u32(0, id32).text(4, v.account).u8(17, v.exchange).u8(18, v.contract_type);
            break;
        case 1554:
            p.u32(0, id32).text(4, v.account).u8(17, v.exchange).text(18, v.variety);
            break;
        case 1560:
            p.u32(0, id32).text(4, v.account).u8(17, v.exchange);
            break;
        case 1558:
            p.u32(0, id32).u8(4, v.exchange).text(5, v.variety);
            break;
        case 1556:
            p.u32(0, id32).u8(4, v.exchange).text(5, v.variety).text(14, v.variety2).u32(23, v.group_no);
            break;
        case 1562:
            p.u64(0, v.request_id).u8(8, v.exchange).text(9, v.account).text(22, v.variety);
            break;
        case 1564:
            // The contract slot is 137 bytes, one more than the longest contract, so the exchange
            // lands at 4 + 137 = 141.
            p.u32(0, id32).text(4, v.contract).u8(141, v.exchange);
            break;
        case 1503:
        case 1544:
            // Fields are packed without alignment, so the 64-bit ids sit at 21 and 29. They end at
            // 37, yet the contract starts at 41; bytes 37 to 40 are not written here.
            p.u32(0, id32)
                .text(4, v.account)
                .u8(17, v.contract_type)
                .u8(18, v.order_status)
                .u8(19, v.second)
                .u8(20, v.first)
                .i64(21, v.local_order_id)
                .i64(29, v.q5_order_id)
                .text(41, v.contract);
            break;
        case 1505:
            // The closing 16-bit 1 is a constant, not taken from query_values; 165 + 2 gives the
            // 167-byte body.
            p.u32(0, id32)
                .text(4, v.account)
                .text(17, v.contract)
                .u8(154, v.contract_type)
                .u8(155, v.first)
                .u8(156, v.second)
                .i64(157, v.q5_order_id)
                .u16(165, 1);
            break;
        case 1507:
        case 1509:
        case 1523:
            p.u32(0, id32).text(4, v.account).text(17, v.contract).u8(154, v.contract_type);
            break;
        case 1517:
        case 1539:
            p.u32(0, id32).text(4, v.account).text(17, v.contract).u8(154, v.exchange).u8(155, v.contract_type);
            break;
        case 1527:
            // The exchange comes before the account here, pushing account and contract one byte
            // later than in 1517.
            p.u32(0, id32).u8(4, v.exchange).text(5, v.account).text(18, v.contract).u8(155, v.com_speculator);
            break;
        case 1529:
            p.u32(0, id32).text(4, v.account).u8(17, v.exchange).text(18, v.contract);
            break;
        case 1531:
        case 1533:
            p.u64(0, v.request_id).text(8, v.account).text(21, v.contract).u8(158, v.exchange);
            break;
        case 1535:
            // Checks out as 22 + 137 = 159 for the first order id, then 167, 175 and 176, ending
            // at 178.
            p.u64(0, v.request_id)
                .u8(8, v.exchange)
                .text(9, v.account)
                .text(22, v.contract)
                .i64(159, v.local_order_id)
                .i64(167, v.q5_order_id)
                .u8(175, v.order_status)
                .u16(176, 1);
            break;
        case 1548:
            p.u32(0, id32).text(4, v.account).text(17, v.contract).i64(154, v.local_order_id);
            break;
        case 1550:
            p.u32(0, id32)
                .i64(4, v.local_order_id)
                .text(12, v.account)
                .text(25, v.contract)
                .u8(162, v.exchange)
                .u8(163, v.exec_aband_flag)
                .u8(164, v.open_close)
                .i64(165, v.q5_order_id);
            break;
        default:
            // Reached only if an opcode is added to query_body_size but not to this switch.
            throw std::invalid_argument("not a query opcode");
    }
    return p;
}

} // namespace trade_fixtures

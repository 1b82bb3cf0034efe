/*
 * Checks the return-code table byte for byte: how many rows it holds, what text a code gives, and
 * what a lookup answers for a code with no row. Expected texts come from two literal lists, a
 * spread across the ranges and the run of blank-padded rows, while one test walks ret_code_rows
 * itself to compare the built map with its source. The lookup tests share one const table whose
 * count must stay at 1225; the test that inserts builds its own. No test needs another to have run
 * first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "ts_ret_code.h"

namespace {

using ns_quarlo::ts_ret_code;

// Built once for the whole binary, as a native layer does.
const ts_ret_code& table() {
    // Initialised on the first call and reused after that, so the rows are inserted once however
    // many tests ask.
    static const auto t = std::make_shared<ts_ret_code>();
    // The const reference keeps insert_err_info and init_error_info out of reach, which the tests
    // that check the size rely on.
    return *t;
}

struct row_case {
    int code;
    const char* text;
};

// A spread over every range, with the texts whose inner or trailing blanks,
// full stop, length or "%s" an edit could lose.
const row_case k_spread[] = {
    {0, "Success"},
    {1, "User name invalid"},
    {8, "Account in client  ptr is null"},
    {19, "Check close buy  error"},
    {33, "The user is not login"},
    {34, "Exceed q5 max order "},
    {54, "Invalid order property"},
    {68, "Cancel order failed,q5_order_id and local_order_id are invalid "},
    {102, "Cancel order failed,q5_order_id invalid "},
    {103, "Cancel order failed,tvk_order_id invalid "},
    {164, "failed to send packet"},
    {173, "rule info query not support"},
    {175, "appid and account do not match."},
    {182, "exceeding the information limit"},
    {1001, "Unknown error."},
    {1039, "Empty contract"},
    {1920, "Quote cancel order rejected by exchange"},
    {2006, "The system does not allow empty password to login"},
    {2102, "The user ID not exist"},
    {2610, "The trade code is forbidden opening new positions"},
    {2612, "The contract mode error"},
    {2662, "The trade code %s cannot invest in speculator"},
    {2811, "This account cannot place order by this way"},
    {2814, "This account cannot open a position or close-out a position"},
    {3401, "Can not find order id"},
    {3698, "Contract ID not find the order"},
    {11001, "No RIRO server to connect."},
    {11018, "Login failed."},
    {11160,
     "The system is not in a state of suspension and cannot to generate compulsory close positions "
     "order manually."},
    {11289, "Seat password out of data."},
    {11501, "Trade not access session request before authentication"},
    {12001, "Session incorrect"},
    {12104, "The number of requests per second exceeds the limit."},
    {13001, "session incorrect"},
    {13135, "requests number per second exceeds limit"},
    {14001, "Failed operation"},
    {14144, "Illegal call"},
};

// Splits a blank-padded text into its visible part and its total length, since a long run of
// trailing blanks in a literal is hard to count by eye. For 11290, "Tradeno unmatch" has 15
// characters and the length is 79, so the text ends in 64 blanks. The totals come in three runs:
// 79 up to 11307, 80 from 11308 to 11478, and 54 from 11479 on.
struct padded_case {
    int code;
    const char* stem;
    std::size_t length; // stem plus its trailing blanks
};

// Every text of 11290 to 11520 that ends in blanks.
const padded_case k_padded[] = {
    {11290, "Tradeno unmatch", 79},
    {11291, "Login type wrong", 79},
    {11292, "Trader not existence", 79},
    {11293, "Client not existence", 79},
    {11294, "Contract not existence", 79},
    {11295, "Arbi contract not existence", 79},
    {11296, "Combination contract not existence", 79},
    {11297, "Settlement account not existence", 79},
    {11298, "Flow control upper limit modify failed", 79},
    {11299, "Message not in flow control range", 79},
    {11300, "Gateway not ready", 79},
    {11301, "Seat and gateway quot level not match", 79},
    {11302, "Api version wrong", 79},
    {11303, "Ip or port wrong", 79},
    {11304, "Local order number is repeated", 79},
    {11305, "Market maker protect period prohibit order", 79},
    {11306, "Batch instruction use frequency limit prohibit order", 79},
    {11307, "Market maker frozzen failed and not frozzen state", 79},
    {11308, "Repeate trigger batch bilateral use frequency limit", 80},
    {11309, "Market maker frequency limit wrong", 80},
    {11310, "Market maker frozzen failed and repeat trigger frozen", 80},
    {11311, "Current trade state prohibit trigger market maker protect frozen", 80},
    {11312, "Batch bilateral must smae variety or option type", 80},
    {11313, "Batch bilateral instruction wrong", 80},
    {11314, "Batch bilateral no support unilateral send", 80},
    {11315, "Client risk account not exist", 80},
    {11316, "Available quota wrong", 80},
    {11317, "Risk account not support deal the contract", 80},
    {11318, "Risk account only support the contract be closed", 80},
    {11319, "Batch bilateral order contract id reptead", 80},
    {11320, "Batch bilateral two leg not allow all empty", 80},
    {11321, "The variety not exist", 80},
    {11322, "The variety no gis permission", 80},
    {11323, "Market maker by the variety no bacth bilateral permission", 80},
    {11324, "No one key cancel permission", 80},
    {11325, "System no support market price parameter", 80},
    {11326, "Price protect range not within reasonable limit", 80},
    {11327, "Batch bilateral logarithm not reasonable range", 80},
    {11328, "Batch bilateral max not exist", 80},
    {11329, "Uds contract not exist", 80},
    {11330, "Uds contract quot not exist", 80},
    {11331, "Order type not match contract", 80},
    {11332, "Not get delay closed market ending state", 80},
    {11333, "Delay closed market control tab is empty", 80},
    {11334, "The order prohibit modify", 80},
    {11335, "Exceed max modify limit", 80},
    {11336, "The variety not support batch bilateral", 80},
    {11337, "Batch bilateral selling price must greater than purchase price", 80},
    {11338, "The vairety only support market maker batch bilateral", 80},
    {11339, "Uds each leg contract trading state unequal", 80},
    {11340, "Trace code check failed", 80},
    {11341, "Exceed reserve range", 80},
    {11342, "Actual control group jurisdiction already exist", 80},
    {11343, "Actual control group jurisdiction not exist", 80},
    {11344, "Merber agent pos not exist", 80},
    {11345, "Single leg pos record not exist", 80},
    {11346, "Batch id record not exist", 80},
    {11347, "Available risk account quota not enough", 80},
    {11348, "Membership check failed", 80},
    {11349, "Match rtn id order is wrong", 80},
    {11350, "Merber risk account quota not exist", 80},
    {11351, "Modify order price or volume not change", 80},
    {11352, "Modify amount less then match amount", 80},
    {11353, "Not support modify force order", 80},
    {11354, "Risk account group jurisdiction already exist", 80},
    {11355, "Risk account group jurisdiction not exist", 80},
    {11356, "Batch bilateral all subdomain wrong", 80},
    {11357, "Risk account group quota not exist", 80},
    {11358, "Not support modify force modify order", 80},
    {11359, "Variety control mode change failed", 80},
    {11360, "Variety control mode wrong", 80},
    {11361, "Contract state not exist", 80},
    {11362, "Market state not exist", 80},
    {11363, "Fusing contract state not exist", 80},
    {11364, "Vairety state change failed", 80},
    {11365, "Contract state change failed", 80},
    {11366, "Risk account qutoa modify failed", 80},
    {11367, "Variety state query failed", 80},
    {11368, "Variety state not exist", 80},
    {11369, "Current market state is not open", 80},
    {11370, "Variety not support open auctionordering", 80},
    {11371, "Current subject matter future state is suspend and not allow the operation", 80},
    {11372, "New passwd no number", 80},
    {11373, "New passwd no english char", 80},
    {11374, "New passwd no capitalize", 80},
    {11375, "New passwd no special char", 80},
    {11376, "Variety control mode query failed", 80},
    {11377, "Gateway type wrong", 80},
    {11378, "Underwany force order", 80},
    {11379, "Not support modify force order", 80},
    {11380, "Generating force order", 80},
    {11381, "Not trading day variety", 80},
    {11382, "Seat login exceed limit", 80},
    {11383, "Current subject matter future state is init and not allow the operation", 80},
    {11384, "Force order already send and not allow force", 80},
    {11385, "Apply already exist not allow apply", 80},
    {11386, "Apply not exist and not allow review", 80},
    {11387, "Review exist not allow review again", 80},
    {11388, "Review parameter wrong", 80},
    {11389, "Not allow same account review", 80},
    {11390, "Query start id should less than end id", 80},
    {11391, "Query id exceed limit", 80},
    {11392, "Query times exceed limit", 80},
    {11393, "No market maker procet permission", 80},
    {11394, "The variety no market maker procet service", 80},
    {11395, "Contract quot not exist", 80},
    {11396, "Merber no settlement account", 80},
    {11398, "Contract trade apply send exceed limit", 80},
    {11399, "Current market state not open state", 80},
    {11400, "Merber check failed", 80},
    {11401, "Arbi strategy not exist", 80},
    {11402, "Whitin strategy each leg contract id must be not empty", 80},
    {11403, "Uds strategy not allow future arbi strategy", 80},
    {11404, "The contract not exist", 80},
    {11405, "Uds apply leg number exceed strategy support leg number", 80},
    {11406, "Repeat uds contract apply", 80},
    {11407, "Open amount exceed merber merge limit position", 80},
    {11408, "Open amount exceed actual control group and prohibit posi spec limit", 80},
    {11409, "Open amount exceed actual control group and prohibit posi hedge limit", 80},
    {11410, "Open amount exceed actual control group and prohibit posi cmoprehensive limit", 80},
    {11411, "Match host not support contract", 80},
    {11412, "Base order not suuport multiple orders", 80},
    {11413, "No the merber", 80},
    {11414, "No the client", 80},
    {11415, "Trade state not accept order", 80},
    {11416, "Trade state not allow cancel order", 80},
    {11417, "Trade state wrong and suspend service", 80},
    {11418, "Local order id repeat", 80},
    {11419, "Arbi order illegal", 80},
    {11420, "Force order amount illegal", 80},
    {11421, "Illegal message", 80},
    {11422, "Whitin match group trade state not allow cancel order", 80},
    {11423, "Trade code is not market maker", 80},
    {11424, "Batch cancel request no need cancel order", 80},
    {11425, "Match group bacth cancel end", 80},
    {11426, "Contract no bestprice", 80},
    {11427, "Order state is canceled", 80},
    {11428, "Order canceled by system", 80},
    {11429, "No cancel order", 80},
    {11430, "Modify order failed", 80},
    {11431, "Modify order number illegal", 80},
    {11432, "Modify order price failed and selling price must bigger then buy price", 80},
    {11433, "Init number wrong", 80},
    {11434, "Memory database space not enough", 80},
    {11435, "System run exceed range", 80},
    {11436, "Business data wrong", 80},
    {11437, "Memory database wrong", 80},
    {11438, "Quot sub seat not exist", 80},
    {11439, "Quot sub parameter wrong", 80},
    {11440, "Seat no quot sub jurisdiction", 80},
    {11441, "Seat not level2 quot seat", 80},
    {11442, "Request data wrong", 80},
    {11443, "No define function", 80},
    {11444, "No follow end", 80},
    {11445, "Recive failed", 80},
    {11446, "Respond failed", 80},
    {11447, "System level err", 80},
    {11448, "Ca authentication err", 80},
    {11449, "System err occupy", 80},
    {11450, "Market maker right check failed", 80},
    {11451, "Parameter set not change", 80},
    {11452, "Market maker cancel frozen failed and current state not frozen", 80},
    {11453, "Market maker operation instruction not exist", 80},
    {11454, "Enable deal or delta must set yes or no", 80},
    {11455, "Not open exchange all market protect service", 80},
    {11456, "Not open exchange match volume protect service", 80},
    {11457, "Not open exchange delta volume protect service", 80},
    {11458, "Deal volume protect lower limit check failed", 80},
    {11459, "Delta volume protect lower limit check failed", 80},
    {11460, "Frozen time slice range check failed", 80},
    {11461, "All market not open and not allow send instruction", 80},
    {11462, "Contract not inquiry and offer price contract", 80},
    {11463, "Not satisfy inquiry interval", 80},
    {11464, "Rfq had handle", 80},
    {11465, "Not allow inquiry", 80},
    {11466, "Variety trade state wrong and not allow trade", 80},
    {11467, "Contract not allow inquiry whitin makert maker", 80},
    {11468, "Subject matter future or option not allow inquiry before suspension price", 80},
    {11469, "Not allow inquiry current time", 80},
    {11470, "Contract no right inquiry", 80},
    {11471, "Inquiry times check failed", 80},
    {11472, "Write data file failed", 80},
    {11473, "Read data file failed", 80},
    {11474, "Request gateway type not exist", 80},
    {11475, "Not send manage request whitin not admin api", 80},
    {11476, "Not find ip whitin deal gateway request", 80},
    {11477, "Request ip illegal", 80},
    {11478, "Input data range illegal", 80},
    {11479, "Trade send parameter wrong", 54},
    {11480, "Trade rb full", 54},
    {11481, "Trade sync wait overtime", 54},
    {11482, "Trade data package too big to send", 54},
    {11483, "Trade not create engine", 54},
    {11484, "Trade breakpoint file read failed", 54},
    {11485, "Trade physical link failed", 54},
    {11486, "Trade resource failed", 54},
    {11487, "Trade connect failed", 54},
    {11488, "Trade disconnect or not connect", 54},
    {11489, "Trade seat connect repeat", 54},
    {11490, "Trade connect system failed by fens", 54},
    {11491, "Trade trade gateway disconnect", 54},
    {11492, "Trade query gateway disconnect", 54},
    {11493, "Trade quot gateway disconnect", 54},
    {11494, "Trade manage gateway disconnect", 54},
    {11495, "Trade fens gateway disconnect", 54},
    {11496, "Trade ca not create", 54},
    {11497, "Trade login repeat", 54},
    {11498, "Trade not access ca authentication", 54},
    {11499, "Trade not login gateway", 54},
    {11500, "Trade repeat session request", 54},
    {11502, "Trade repeat authentication", 54},
    {11503, "Trade not init ca", 54},
    {11505, "Trade ca init failed", 54},
    {11506, "Trade ca certification decrypt failed", 54},
    {11507, "Trade load dynamic library failed", 54},
    {11508, "Trade read write private key failed", 54},
    {11509, "Trade private key password wrong", 54},
    {11510, "Trade init failed", 54},
    {11511, "Trade memory allocation failed", 54},
    {11512, "Trade get certification validity failed", 54},
    {11513, "Trade  deal random string failed", 54},
    {11514, "Trade get client certification failed", 54},
    {11515, "Trade input price illegal", 54},
    {11516, "Trade seat passwd illegal", 54},
    {11517, "Trade operation type illegal", 54},
    {11518, "Trade sub or unsub group id wrong", 54},
    {11519, "Trade api request wrong", 54},
    {11520, "Not trade state", 54},
};

// Equal sizes prove that no code appears twice: try_emplace drops a second row with the same code,
// so a duplicate would leave the map smaller than the array. The loop then shows that no text was
// altered on the way in, and a row whose code lay above ret_code_max would fail it by coming back
// as "undefined error".
TEST(RetCodeTable, HoldsEveryRowOnce) {
    // The literal pins the count itself; the next comparison alone would still hold if the table
    // and ret_code_row_count shrank together.
    EXPECT_EQ(table().size(), 1225u);
    EXPECT_EQ(table().size(), ns_quarlo::ret_code_row_count);
    for (std::size_t i = 0; i < ns_quarlo::ret_code_row_count; ++i) {
        const auto& row = ns_quarlo::ret_code_rows[i];
        // Codes are stored unsigned but looked up as int; the cast loses nothing for values up to
        // 14144.
        EXPECT_EQ(table().get_error_message(static_cast<int>(row.code)), row.text) << row.code;
    }
}

// Compares with texts written out here rather than with ret_code_rows, so an edit to one of these
// texts in the table shows up. The walk over the rows can't detect that, because both of its sides
// would change together.
TEST(RetCodeTable, SpreadOfRowsIsByteExact) {
    for (const auto& c : k_spread) {
        EXPECT_EQ(table().get_error_message(c.code), std::string(c.text)) << c.code;
    }
    // The expected text is two adjacent literals, which the compiler joins with nothing between
    // them. The first has 93 characters including its closing blank and the second 15, giving 108;
    // losing that blank would give 107 and run two words together.
    EXPECT_EQ(table().get_error_message(11160).size(), 108u);
    // Exactly 54 characters with no trailing blank, the same total as its padded neighbours 11500
    // and 11502. The text fills that width by itself, so it stands in k_spread and not in
    // k_padded.
    EXPECT_EQ(table().get_error_message(11501).size(), 54u);
}

// Works from both sides: first each listed row is rebuilt with its blanks and compared, then the
// whole table is scanned for texts ending in a blank. The first part catches blanks that were
// trimmed or miscounted, the second catches blanks that appeared on a row outside the lists.
TEST(RetCodeTable, TrailingBlanksBelongToTheText) {
    std::size_t seen = 0;
    for (const auto& c : k_padded) {
        std::string want(c.stem);
        // Guards the subtraction below, which is unsigned: a stem longer than its length would
        // wrap to a huge count in append. Being strict, it also demands at least one blank, and as
        // an ASSERT it ends the whole test, not just this turn of the loop.
        ASSERT_LT(want.size(), c.length) << c.code;
        // For 11479, "Trade send parameter wrong" has 26 characters, so 54 - 26 = 28 blanks are
        // added.
        want.append(c.length - want.size(), ' ');
        EXPECT_EQ(table().get_error_message(c.code), want) << c.code;
        ++seen;
    }
    // The codes 11290 to 11520 span 231 numbers. Taking away 11397 and 11504, which have no row,
    // and 11501, which has no trailing blank, leaves 228, so a row dropped from k_padded is
    // noticed here.
    EXPECT_EQ(seen, 228u);

    std::size_t blank_ended = 0;
    for (std::size_t i = 0; i < ns_quarlo::ret_code_row_count; ++i) {
        const auto text = ns_quarlo::ret_code_rows[i].text;
        // back() on an empty view is undefined, so emptiness has to be tested first.
        if (!text.empty() && text.back() == ' ') {
            ++blank_ended;
        }
    }
    // The 228 padded rows plus four from k_spread: 34, 68, 102 and 103, each ending in a single
    // blank. Together with the exact comparisons of those rows, this total leaves no other text in
    // the table ending in a blank.
    EXPECT_EQ(blank_ended, 232u);
}

// These codes lie within ret_code_max but have no row, and some sit right between codes that do:
// 174 between 173 and 175, 2611 between 2610 and 2612. The empty text, as opposed to "undefined
// error", tells a gap in the table from a number beyond it.
TEST(RetCodeTable, MissingCodesGiveEmptyTextAndInsertNothing) {
    for (int code : {174, 183, 1000, 2611, 2812, 2813, 11397, 11504, 14000}) {
        EXPECT_EQ(table().get_error_message(code), "") << code;
    }
    // A lookup through operator[] would add an empty entry for each of the nine missing codes and
    // give 1234. It would also write to a map that several threads may read without a lock.
    EXPECT_EQ(table().size(), 1225u);
}

// One unsigned comparison rejects both ends. 14145 is the first number past ret_code_max; a
// negative code turns into a large unsigned value, -1 into 4294967295 and -14144 into 4294953152,
// so it is above the limit as well. If the sign were merely dropped, -14144 would find the row of
// 14144.
TEST(RetCodeTable, OutOfRangeCodesAreUndefined) {
    for (int code : {14145, 20000, std::numeric_limits<int>::max(), -1, -14144, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(table().get_error_message(code), "undefined error") << code;
    }
    EXPECT_EQ(table().size(), 1225u);
}

// The first text for a code wins, whether it came from the table or from an earlier insert. The
// test needs its own table: adding 11397 to the shared one would break the size checks and the
// empty answer for that code in tests that run later.
TEST(RetCodeTable, DuplicateInsertKeepsFirstText) {
    ts_ret_code t;
    t.insert_err_info(2102, "The trade code not associated with any account ID");
    t.insert_err_info(0, "Overwritten");
    EXPECT_EQ(t.get_error_message(2102), "The user ID not exist");
    EXPECT_EQ(t.get_error_message(0), "Success");
    // A second fill offers the same codes again and each is refused. The return value is a
    // constant 0, so it is the size below that shows nothing was added.
    EXPECT_EQ(t.init_error_info(), 0);
    EXPECT_EQ(t.size(), 1225u);

    // 11397 has no row, so the first insert adds one and the second meets it: the size goes from
    // 1225 to 1226, not 1227.
    t.insert_err_info(11397, "first");
    t.insert_err_info(11397, "second");
    EXPECT_EQ(t.get_error_message(11397), "first");
    EXPECT_EQ(t.size(), 1226u);
}

} // namespace

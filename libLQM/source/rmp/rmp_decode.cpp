/*
 * Turns raw datagram bytes into typed views, or into a reason for turning them down. The common
 * head is checked first, then its type picks one view function, which proves the length before it
 * loads a fixed record and compares it with the counts or lengths inside. Variable parts are not
 * copied: the views point into the caller's buffer and hold only as long as it does. The walkers
 * at the end step through messages packed in a payload and record a malformed one in bad_ and
 * bad_len_.
 */
#include "rmp/rmp_decode.h"

namespace nm_tarn_api {

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value outside the enum falls through to "?".
const char* to_string(rmp_result r) {
    switch (r) {
        case rmp_result::taken:
            return "taken";
        case rmp_result::wrong_version:
            return "wrong_version";
        case rmp_result::ignored:
            return "ignored";
        case rmp_result::unsupported:
            return "unsupported";
        case rmp_result::refused:
            return "refused";
        case rmp_result::short_identity:
            return "short_identity";
        case rmp_result::mock_not_enough:
            return "mock_not_enough";
        case rmp_result::mock_unequal:
            return "mock_unequal";
    }
    return "?";
}

// A null or too short buffer also reports wrong_version, and in that case head is left unwritten.
// Callers may read head only after another result, or once they have checked the length
// themselves.
rmp_result rmp_check_head(const std::uint8_t* data, std::size_t len, rmp_common_head& head) {
    if (data == nullptr || len <= sizeof(rmp_common_head) - 1) {
        return rmp_result::wrong_version;
    }
    head = rmp_load<rmp_common_head>(data);
    if (head.version_ != k_rmp_version) {
        return rmp_result::wrong_version;
    }
    if (head.type_ == 0) {
        return rmp_result::ignored;
    }
    // Type 5 is turned down by itself, along with everything above ENPT_CONN_TEST_ACK, so the
    // dispatch in rmp_check does not meet these values.
    if (head.type_ == 5 || head.type_ > ENPT_CONN_TEST_ACK) {
        return rmp_result::unsupported;
    }
    return rmp_result::taken;
}

rmp_result rmp_view_odata(const std::uint8_t* data, std::size_t len, rmp_odata_view& v) {
    if (len < sizeof(rmp_odata_head)) {
        return rmp_result::refused;
    }
    v.head_ = rmp_load<rmp_odata_head>(data);
    // data_len_ counts the head as well as the payload: with 100 payload bytes it must be
    // sizeof(rmp_odata_head) + 100. Both a cut-off and a padded datagram fail here.
    if (v.head_.data_len_ != len) {
        return rmp_result::refused;
    }
    v.payload_ = data + sizeof(rmp_odata_head);
    v.payload_len_ = len - sizeof(rmp_odata_head);
    return rmp_result::taken;
}

rmp_result rmp_view_nak(const std::uint8_t* data, std::size_t len, rmp_nak_view& v) {
    if (len < sizeof(rmp_nak_pack)) {
        return rmp_result::ignored;
    }
    v.head_ = rmp_load<rmp_nak_pack>(data);
    // The ranges must fill the rest exactly, and a count of 0 with no ranges passes. A mismatch
    // gives ignored, not refused, so rmp_node::check_datagram drops it without a log line.
    if (len != sizeof(rmp_nak_pack) + sizeof(rmp_nak_range) * v.head_.nak_count_) {
        return rmp_result::ignored;
    }
    v.ranges_ = data + sizeof(rmp_nak_pack);
    return rmp_result::taken;
}

rmp_result rmp_view_mock(const std::uint8_t* data, std::size_t len, rmp_mock_view& v) {
    if (len < sizeof(rmp_mock_pack)) {
        return rmp_result::mock_not_enough;
    }
    v.head_ = rmp_load<rmp_mock_pack>(data);
    // Unlike the odata head, data_len_ here leaves out the pack itself. The two failures have
    // their own results so that the node can log them apart.
    if (len != sizeof(rmp_mock_pack) + v.head_.data_len_) {
        return rmp_result::mock_unequal;
    }
    v.data_ = data + sizeof(rmp_mock_pack);
    return rmp_result::taken;
}

rmp_result rmp_view_identity(const std::uint8_t* data, std::size_t len, rmp_identity_view& v) {
    if (len < sizeof(rmp_sender_identity_pack)) {
        return rmp_result::short_identity;
    }
    v.head_ = rmp_load<rmp_sender_identity_pack>(data);
    // 64 bits: counts near 2^32 must not wrap the sum past the check.
    const std::uint64_t entries = 9ULL * v.head_.peer_count_;
    const std::uint64_t joins = 9ULL * v.head_.join_count_;
    const std::uint64_t repairers = 8ULL * v.head_.repairer_count_;
    // With 2 peers, 1 join and 1 repairer this is 18 + 9 + 8 + 24 = 59, so a 70 byte datagram must
    // carry 11 bytes of user data.
    const std::uint64_t fixed = entries + joins + repairers + 24;
    // This has to pass before the pointers below are formed and the user length is read, because
    // their offsets come from counts the datagram itself supplies. It also keeps len - fixed from
    // wrapping.
    if (len < fixed) {
        return rmp_result::refused;
    }
    const std::uint8_t* p = data + sizeof(rmp_sender_identity_pack);
    v.entries_ = p;
    // The order is entries, repairers, joins, user length, user data. rmp_put_identity writes the
    // same order, so the two must change together.
    v.repairers_ = p + entries;
    v.joins_ = v.repairers_ + repairers;
    v.user_data_len_ = rmp_load<std::uint64_t>(v.joins_ + joins);
    if (v.user_data_len_ != len - fixed) {
        return rmp_result::refused;
    }
    v.user_data_ = v.joins_ + joins + 8;
    return rmp_result::taken;
}

rmp_result rmp_view_identity_ack(const std::uint8_t* data, std::size_t len, rmp_identity_ack_view& v) {
    if (len < sizeof(rmp_sender_identity_ack_pack)) {
        return rmp_result::refused;
    }
    v.head_ = rmp_load<rmp_sender_identity_ack_pack>(data);
    // The size check above keeps this subtraction from wrapping. user_data_len_ leaves out the
    // pack, and a length of 0 is accepted.
    if (v.head_.user_data_len_ != len - sizeof(rmp_sender_identity_ack_pack)) {
        return rmp_result::refused;
    }
    v.user_data_ = data + sizeof(rmp_sender_identity_ack_pack);
    return rmp_result::taken;
}

rmp_result rmp_view_ack(const std::uint8_t* data, std::size_t len, rmp_ack_pack& v) {
    // An ack has no variable part, so any other length, longer ones included, is ignored.
    if (len != sizeof(rmp_ack_pack)) {
        return rmp_result::ignored;
    }
    v = rmp_load<rmp_ack_pack>(data);
    return rmp_result::taken;
}

namespace {
// Fixed records of the sender that the receiver reads whole: longer is fine,
// shorter would read stale slot bytes.
template <class T>
rmp_result view_at_least(const std::uint8_t* data, std::size_t len, T& v) {
    if (len < sizeof(T)) {
        return rmp_result::refused;
    }
    v = rmp_load<T>(data);
    return rmp_result::taken;
}
} // namespace

rmp_result rmp_view_heart_beat(const std::uint8_t* data, std::size_t len, rmp_heart_beat_pack& v) {
    return view_at_least(data, len, v);
}

rmp_result rmp_view_conn_test(const std::uint8_t* data, std::size_t len, rmp_conn_test_pack& v) {
    return view_at_least(data, len, v);
}

rmp_result rmp_view_conn_test_ack(const std::uint8_t* data, std::size_t len, rmp_conn_test_ack_pack& v) {
    return view_at_least(data, len, v);
}

// Gives the verdict only: the view built in each case is thrown away, and a caller that wants the
// fields calls the matching view function again.
rmp_result rmp_check(const std::uint8_t* data, std::size_t len) {
    rmp_common_head head;
    const rmp_result r = rmp_check_head(data, len, head);
    if (r != rmp_result::taken) {
        return r;
    }
    switch (head.type_) {
        case ENPT_ODATA: {
            rmp_odata_view v;
            return rmp_view_odata(data, len, v);
        }
        case ENPT_NAK: {
            rmp_nak_view v;
            return rmp_view_nak(data, len, v);
        }
        case ENPT_ACK: {
            rmp_ack_pack v;
            return rmp_view_ack(data, len, v);
        }
        case ENPT_HEART_BEAT: {
            rmp_heart_beat_pack v;
            return rmp_view_heart_beat(data, len, v);
        }
        case ENPT_MOCK_DATA: {
            rmp_mock_view v;
            return rmp_view_mock(data, len, v);
        }
        case ENPT_SENDER_IDENTIFY: {
            rmp_identity_view v;
            return rmp_view_identity(data, len, v);
        }
        case ENPT_SENDER_IDENTIFY_ACK: {
            rmp_identity_ack_view v;
            return rmp_view_identity_ack(data, len, v);
        }
        case ENPT_CONN_TEST: {
            rmp_conn_test_pack v;
            return rmp_view_conn_test(data, len, v);
        }
        case ENPT_CONN_TEST_ACK: {
            rmp_conn_test_ack_pack v;
            return rmp_view_conn_test_ack(data, len, v);
        }
        // Catches a type that passes the range test in rmp_check_head but has no case above.
        default:
            return rmp_result::unsupported;
    }
}

// Ends a walk. Leftover bytes mark it bad and their number is kept; none left is a normal end.
// Zeroing left_ means a second call does not overwrite the recorded length.
bool rmp_msg_walker::stop_short() {
    if (left_ != 0) {
        bad_ = true;
        bad_len_ = static_cast<std::uint32_t>(left_);
        left_ = 0;
    }
    return false;
}

// False means either the end or a malformed message, and bad_ tells them apart. Once bad_ is set,
// later calls stop at once.
bool rmp_oob_walker::next(rmp_oob_item& item) {
    if (bad_) {
        return false;
    }
    const std::uint8_t* msg = nullptr;
    std::uint32_t n = 0;
    if (!msgs_.next(msg, n)) {
        return false;
    }
    if (n < sizeof(rmp_oob_msg)) {
        bad_ = true;
        bad_len_ = n;
        return false;
    }
    const rmp_oob_msg head = rmp_load<rmp_oob_msg>(msg);
    // The cast keeps the sum in 64 bits even where size_t has 32, so a data_len_ near 2^32 cannot
    // wrap round to match n.
    if (static_cast<std::uint64_t>(head.data_len_) + sizeof(rmp_oob_msg) != n) {
        bad_ = true;
        bad_len_ = n;
        return false;
    }
    item.data_ = msg + sizeof(rmp_oob_msg);
    item.data_len_ = head.data_len_;
    item.peer_id_ = head.peer_id_;
    return true;
}

} // namespace nm_tarn_api

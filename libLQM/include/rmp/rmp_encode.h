#pragma once
// Building datagrams into a caller's buffer. Each returns the bytes written,
// or 0 and nothing usable when the buffer or a length field is too small; the
// type and the length fields of the head are filled here.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/sys_posix.h"
#include "rmp/rmp_wire.h"

namespace nm_tarn_api {

// A fixed record as it lies on the wire.
template <class T>
std::size_t rmp_put(std::uint8_t* out, std::size_t cap, const T& rec) {
    if (cap < sizeof(T)) {
        return 0;
    }
    std::memcpy(out, &rec, sizeof(T));
    return sizeof(T);
}

// Head and the messages, each a whole message with its length in front.
std::size_t rmp_put_odata(std::uint8_t* out, std::size_t cap, rmp_odata_head head, const iovec* msgs,
                          std::size_t count);
std::size_t rmp_put_oob_msg(std::uint8_t* out, std::size_t cap, std::uint64_t peer_id, const void* data,
                            std::uint32_t len);
std::size_t rmp_put_nak(std::uint8_t* out, std::size_t cap, rmp_nak_pack head, const rmp_nak_range* ranges,
                        std::uint8_t count);
std::size_t rmp_put_mock(std::uint8_t* out, std::size_t cap, rmp_mock_pack head, const void* data, std::uint16_t len);
std::size_t rmp_put_identity(std::uint8_t* out, std::size_t cap, rmp_sender_identity_pack head,
                             const uuid_to_peerid* entries, std::uint32_t entry_count, const std::uint64_t* repairers,
                             std::uint8_t repairer_count, const join_seq_item* joins, std::uint32_t join_count,
                             const void* user_data, std::uint64_t user_len);
std::size_t rmp_put_identity_ack(std::uint8_t* out, std::size_t cap, rmp_sender_identity_ack_pack head,
                                 const void* user_data, std::uint64_t user_len);

} // namespace nm_tarn_api

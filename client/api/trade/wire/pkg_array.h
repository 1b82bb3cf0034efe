#pragma once
// Heads of the record-array answers and a bounded walk over the records behind them.

#include <cstddef>
#include <cstdint>

namespace ns_quarlo {

#pragma pack(push, 1)
// end_flag, the record count, then the records back to back behind the head.
template <class Rec, class Cnt, std::size_t Tail>
struct array_head {
    using record_type = Rec;
    std::uint8_t end_flag;
    std::uint8_t rsv1_[3];
    Cnt cnt;
    std::uint8_t rsv_tail_[Tail];
};
#pragma pack(pop)

// Most array answers: 12-byte head.
template <class Rec>
using array_head12 = array_head<Rec, std::uint16_t, 6>;
// 1514, 1524 and 1032: 8-byte head.
template <class Rec>
using array_head8 = array_head<Rec, std::uint16_t, 2>;

static_assert(sizeof(array_head12<std::uint8_t>) == 12);
static_assert(offsetof(array_head12<std::uint8_t>, end_flag) == 0);
static_assert(offsetof(array_head12<std::uint8_t>, cnt) == 4);
static_assert(sizeof(array_head8<std::uint8_t>) == 8);
static_assert(offsetof(array_head8<std::uint8_t>, end_flag) == 0);
static_assert(offsetof(array_head8<std::uint8_t>, cnt) == 4);

template <class Rec>
struct record_view {
    const Rec* data;
    std::size_t size;
    const Rec* begin() const noexcept { return data; }
    const Rec* end() const noexcept { return data + size; }
    const Rec& operator[](std::size_t i) const noexcept { return data[i]; }
};

// The records a received body really holds: the head's count, cut to what the length can carry,
// so a count the body does not back never reads past it. A negative count holds none.
template <class Head>
inline record_view<typename Head::record_type> records_of(const void* body, std::size_t body_len) noexcept {
    using Rec = typename Head::record_type;
    if (!body || body_len < sizeof(Head)) {
        return {nullptr, 0};
    }
    const auto* p = static_cast<const std::uint8_t*>(body);
    const auto cnt = reinterpret_cast<const Head*>(p)->cnt;
    std::size_t want = 0;
    if (cnt > 0) {
        want = static_cast<std::size_t>(cnt);
    }
    const std::size_t room = (body_len - sizeof(Head)) / sizeof(Rec);
    return {reinterpret_cast<const Rec*>(p + sizeof(Head)), want < room ? want : room};
}

} // namespace ns_quarlo

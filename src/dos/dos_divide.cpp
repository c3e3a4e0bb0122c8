// 64-bit division, which the 386 does not have: its 64-by-32-bit
// division twice when the divisor fits 32 bits (every division the stamp
// text makes), else bit by bit.
#include <cstdint>

extern "C" {

std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* rest)
{
    std::uint64_t q;
    if (d >> 32 == 0) {
        const auto d32 = static_cast<std::uint32_t>(d);
        const auto high = static_cast<std::uint32_t>(n >> 32);
        std::uint32_t r = high % d32;
        std::uint32_t low;
        asm("divl %4" : "=a"(low), "=d"(r) : "a"(static_cast<std::uint32_t>(n)), "d"(r), "rm"(d32));
        q = (std::uint64_t{high / d32} << 32) | low;
        if (rest != nullptr)
            *rest = r;
        return q;
    }
    q = 0;
    std::uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= std::uint64_t{1} << bit;
        }
    }
    if (rest != nullptr)
        *rest = r;
    return q;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return __udivmoddi4(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d)
{
    std::uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

// Signed: the quotient truncated towards zero, the remainder with the
// dividend's sign, as C++ divides.
std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* rest)
{
    const std::uint64_t un = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t ud = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    std::uint64_t ur;
    std::uint64_t uq = __udivmoddi4(un, ud, &ur);
    if ((n < 0) != (d < 0))
        uq = 0 - uq;
    if (n < 0)
        ur = 0 - ur;
    if (rest != nullptr)
        *rest = static_cast<std::int64_t>(ur);
    return static_cast<std::int64_t>(uq);
}

std::int64_t __divdi3(std::int64_t n, std::int64_t d) { return __divmoddi4(n, d, nullptr); }

std::int64_t __moddi3(std::int64_t n, std::int64_t d)
{
    std::int64_t r;
    __divmoddi4(n, d, &r);
    return r;
}

}  // extern "C"

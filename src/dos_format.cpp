#include "dos_format.hpp"

#include <cstdint>
#include <cstring>

namespace zok::dos {

namespace {

char* digits_before(char* out, std::uint64_t n, int width)
{
    for (int written = 0; written < width || n != 0; ++written) {
        *--out = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return out;
}

// -1, 0 or 1 as a is below, equal to or above b.
int compare(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

int format_fixed6(double value, char* out, std::size_t room)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);

    char text[32];
    char* const end = text + sizeof text;
    char* p = end;
    if (exponent == 0x7ff) {
        const char* const word = m != 0 ? "nan" : "inf";
        p -= 3;
        std::memcpy(p, word, 3);
    } else {
        if (exponent != 0)
            m |= std::uint64_t{1} << 52;
        else
            exponent = 1;
        // |value| * 10^6 = m * 15625 / 2^t. The product m * 15625 needs up
        // to 67 bits: it is kept as hi * 2^32 + lo, hi below 2^36.
        const int t = 1069 - exponent;
        if (t < 4)
            return -1;
        std::uint64_t q = 0;
        if (t < 68) {
            std::uint64_t lo = (m & 0xffffffff) * 15625;
            const std::uint64_t hi = (m >> 32) * 15625 + (lo >> 32);
            lo &= 0xffffffff;
            int against_half;  // the part shifted out, compared with half a unit
            if (t < 32) {
                q = (hi << (32 - t)) | (lo >> t);
                against_half = compare(lo & ((std::uint64_t{1} << t) - 1), std::uint64_t{1} << (t - 1));
            } else {
                const int u = t - 32;
                q = hi >> u;
                if (u == 0) {
                    against_half = compare(lo, std::uint64_t{1} << 31);
                } else {
                    against_half = compare(hi & ((std::uint64_t{1} << u) - 1), std::uint64_t{1} << (u - 1));
                    if (against_half == 0 && lo != 0)
                        against_half = 1;
                }
            }
            if (against_half > 0 || (against_half == 0 && (q & 1) != 0))
                ++q;
        }
        p = digits_before(p, q % 1000000, 6);
        *--p = '.';
        p = digits_before(p, q / 1000000, 1);
    }
    if (negative)
        *--p = '-';

    const auto length = static_cast<std::size_t>(end - p);
    if (room > 0) {
        const std::size_t n = length < room ? length : room - 1;
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    return static_cast<int>(length);
}

}  // namespace zok::dos

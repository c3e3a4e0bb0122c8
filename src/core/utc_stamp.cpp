#include "utc_stamp.hpp"

#include <cstring>

namespace zok {

std::int16_t an = 0;
std::int16_t ms = 0;
std::int16_t jr = 0;
std::int16_t hh = 0;
std::int16_t mm = 0;
std::int16_t ss = 0;
std::int16_t tz = 0;

const std::int16_t mois[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// Every fourth year, centuries included: the files in the field were
// stamped under this rule. It is the calendar's from 1901 to 2099 and wrong
// on 2100, 2200, 2300 and every century year not divisible by 400, whose
// 28 February is followed here by a 29th.
bool bissextile(int year) { return year % 4 == 0; }

}  // namespace

void ajust_tz()
{
    hh = static_cast<std::int16_t>(hh - tz);
    if (hh < 0) {
        hh = static_cast<std::int16_t>(hh + 24);
        jr = static_cast<std::int16_t>(jr - 1);
        if (jr < 1) {
            if (ms > 1) {
                ms = static_cast<std::int16_t>(ms - 1);
                jr = mois[ms - 1];
                if (ms == 2 && bissextile(an))
                    jr = static_cast<std::int16_t>(jr + 1);
            } else {
                ms = 12;
                jr = 31;
                an = static_cast<std::int16_t>(an - 1);
            }
        }
    } else if (hh >= 24) {
        hh = static_cast<std::int16_t>(hh - 24);
        jr = static_cast<std::int16_t>(jr + 1);
        if (ms == 2 && bissextile(an)) {
            if (jr == 30) {
                ms = 3;
                jr = 1;
            }
        } else if (ms == 12 && jr == 32) {
            ms = 1;
            an = static_cast<std::int16_t>(an + 1);
            jr = 1;
        } else if (jr > mois[ms - 1]) {
            jr = 1;
            ms = static_cast<std::int16_t>(ms + 1);
        }
    }
}

// The three steps are kept apart, each rounded to a double, as the stamps
// in the field were computed.
double stamp_value()
{
    double ftps = an * 10000.0 + ms * 100.0 + jr;
    const double fhms = hh + mm / 100.0 + ss / 10000.0;
    ftps = fhms / 100.0 + ftps;
    return ftps;
}

std::size_t stamp_text(double ftps, char* out, std::size_t room)
{
    // The C library's general routine for "%.6f" costs more than all the
    // rest of the launcher's work on the text, and DOS has no C library. A
    // double below 2^42 in magnitude is m / 2^s, m below 2^53, and its
    // millionths are m * 15625 / 2^t with t = s - 6, at least 5. The product
    // needs 67 bits: it is kept as c * 16 + (low & 15), c below 2^63. Shifted
    // by t - 5, c gives the quotient and one bit more, which with what fell
    // off rounds it as the library does, half to even. A shift of 63 already
    // leaves nothing of c, as any longer one would.
    std::uint64_t bits;
    std::memcpy(&bits, &ftps, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    char text[24];
    char* const end = text + sizeof text;
    char* p = end;
    if (biased < 1023 + 42) {
        std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
        if (biased != 0)
            m |= std::uint64_t{1} << 52;
        const int t = 1069 - (biased != 0 ? biased : 1);
        const std::uint64_t low = (m & 15) * 15625;
        const std::uint64_t c = (m >> 4) * 15625 + (low >> 4);
        const int k = t - 5 < 63 ? t - 5 : 63;
        const std::uint64_t q_and_half = c >> k;
        const bool any_below = (low & 15) != 0 || (c & ((std::uint64_t{1} << k) - 1)) != 0;
        std::uint64_t q = q_and_half >> 1;
        if ((q_and_half & 1) != 0 && (any_below || (q & 1) != 0))
            ++q;
        // Last digit first, from q itself: cut at 10^6 first, it would cost
        // two divisions more.
        for (int decimals = 0; decimals < 6; ++decimals) {
            *--p = static_cast<char>('0' + q % 10);
            q /= 10;
        }
        *--p = '.';
        do {
            *--p = static_cast<char>('0' + q % 10);
            q /= 10;
        } while (q != 0);
        if ((bits >> 63) != 0)
            *--p = '-';
    }
    if (room == 0)
        return 0;
    const auto length = static_cast<std::size_t>(end - p);
    const std::size_t n = length < room ? length : room - 1;
    std::memcpy(out, p, n);
    out[n] = '\0';
    return n;
}

}  // namespace zok

#include "utc_stamp.hpp"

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

}  // namespace zok

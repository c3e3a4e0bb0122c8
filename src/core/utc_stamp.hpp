// Calendar fields, the shift to universal time and the stamp value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

// Program-wide calendar fields. They are 16-bit on purpose: the stored
// stamps were produced with that width, and the tests pin its arithmetic.
extern std::int16_t an;  // year, all its digits
extern std::int16_t ms;  // month, 1 to 12
extern std::int16_t jr;  // day of month, from 1
extern std::int16_t hh;  // hour, 0 to 23
extern std::int16_t mm;  // minute
extern std::int16_t ss;  // second
extern std::int16_t tz;  // local time minus universal time, whole hours

// Month lengths, January first. February's leap day is never stored here.
extern const std::int16_t mois[12];

// Shifts hh, jr, ms and an by tz hours, moving the date by one day at
// most. Only correct for -24 <= tz <= 24, which the caller guarantees.
void ajust_tz();

// The value whose digits read YYYYMMDD.hhmmss, from the current fields.
double stamp_value();

// The stamp value written with six decimals, exactly as "%.6f" writes it:
// the correctly rounded expansion of the double, half to even, on every
// system. That holds for every double below 2^42 in magnitude, and so for
// every stamp: from fields of 16 bits, whatever ajust_tz made of them,
// stamp_value gives less than 3.4e8 either way (a year at or below 0 gives
// a negative one). Anything else (2^42 or more, an infinity, NaN) is no
// stamp and gives an empty text. Writes at most `room - 1` characters and
// a terminating zero; returns how many it wrote.
std::size_t stamp_text(double ftps, char* out, std::size_t room);

}  // namespace zok

/*
 * Checks the time-zone shift and the numeric date stamp, both of which work on global variables in
 * zok rather than on arguments. A test loads those globals through set, calls ajust_tz or
 * stamp_value, then compares the globals read back by fields, or the printed stamp, with the
 * expected result. The shift is checked against a table of boundary cases and against a separate
 * carry calculation. The stamp is checked as text, against literals and against digits formatted
 * straight from the fields.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "utc_stamp.hpp"

namespace {

// Filled by position: {1992, 3, 15, 14, 30, 25} is 15 March 1992 at 14:30:25. Trailing fields left
// out become zero, which the shorter lists below rely on.
struct moment {
    int an, ms, jr, hh, mm, ss;
};

// Overwrites all seven globals, offset included, so no case inherits what an earlier one left. The
// values are narrowed to 16 bits and must fit.
void set(const moment& m, int offset)
{
    zok::an = static_cast<std::int16_t>(m.an);
    zok::ms = static_cast<std::int16_t>(m.ms);
    zok::jr = static_cast<std::int16_t>(m.jr);
    zok::hh = static_cast<std::int16_t>(m.hh);
    zok::mm = static_cast<std::int16_t>(m.mm);
    zok::ss = static_cast<std::int16_t>(m.ss);
    zok::tz = static_cast<std::int16_t>(offset);
}

// Leaves out the offset, so a test that cares about zok::tz must read it directly.
moment fields()
{
    return {zok::an, zok::ms, zok::jr, zok::hh, zok::mm, zok::ss};
}

// The expected result is local time minus tz: 00:10 on 1 January 1991 with tz 2 gives 22:10 on 31
// December 1990.
struct shift_case {
    moment local;
    int tz;
    moment utc;
};

TEST(AjustTz, ShiftsAcrossDayMonthAndYearBoundaries)
{
    const shift_case cases[] = {
        {{1992, 3, 15, 14, 30, 25}, 0, {1992, 3, 15, 14, 30, 25}},
        {{1992, 3, 1, 0, 30, 0}, 1, {1992, 2, 29, 23, 30, 0}},
        {{1991, 3, 1, 0, 30, 0}, 1, {1991, 2, 28, 23, 30, 0}},
        {{1991, 1, 1, 0, 10, 0}, 2, {1990, 12, 31, 22, 10, 0}},
        {{1992, 5, 1, 2, 0, 0}, 3, {1992, 4, 30, 23, 0, 0}},
        {{1992, 8, 1, 0, 0, 0}, 1, {1992, 7, 31, 23, 0, 0}},
        {{1992, 2, 28, 23, 0, 0}, -1, {1992, 2, 29, 0, 0, 0}},
        {{1992, 2, 29, 23, 0, 0}, -1, {1992, 3, 1, 0, 0, 0}},
        {{1991, 2, 28, 23, 0, 0}, -1, {1991, 3, 1, 0, 0, 0}},
        {{1999, 12, 31, 23, 0, 0}, -2, {2000, 1, 1, 1, 0, 0}},
        {{2100, 3, 1, 0, 30, 0}, 1, {2100, 2, 29, 23, 30, 0}},
        {{2100, 2, 28, 23, 30, 0}, -1, {2100, 2, 29, 0, 30, 0}},
        {{1992, 6, 15, 10, 20, 30}, 24, {1992, 6, 14, 10, 20, 30}},
        {{1992, 6, 15, 10, 20, 30}, -24, {1992, 6, 16, 10, 20, 30}},
        {{1992, 1, 1, 0, 0, 0}, 24, {1991, 12, 31, 0, 0, 0}},
        {{1992, 12, 31, 23, 59, 59}, -24, {1993, 1, 1, 23, 59, 59}},
        {{1992, 7, 10, 0, 59, 59}, 1, {1992, 7, 9, 23, 59, 59}},
        {{1992, 4, 30, 22, 0, 0}, -5, {1992, 5, 1, 3, 0, 0}},
        {{1992, 7, 31, 12, 0, 0}, -12, {1992, 8, 1, 0, 0, 0}},
        {{1992, 11, 30, 20, 0, 0}, -4, {1992, 12, 1, 0, 0, 0}},
        {{1992, 6, 15, 5, 0, 0}, 5, {1992, 6, 15, 0, 0, 0}},
        {{1992, 6, 15, 18, 0, 0}, -5, {1992, 6, 15, 23, 0, 0}},
    };
    for (const auto& c : cases) {
        set(c.local, c.tz);
        zok::ajust_tz();
        const moment got = fields();
        SCOPED_TRACE(testing::Message() << c.local.an << "-" << c.local.ms << "-" << c.local.jr << " "
                                        << c.local.hh << "h tz=" << c.tz);
        EXPECT_EQ(got.an, c.utc.an);
        EXPECT_EQ(got.ms, c.utc.ms);
        EXPECT_EQ(got.jr, c.utc.jr);
        EXPECT_EQ(got.hh, c.utc.hh);
        EXPECT_EQ(got.mm, c.utc.mm);
        EXPECT_EQ(got.ss, c.utc.ss);
        // The shift must leave the offset itself unchanged.
        EXPECT_EQ(zok::tz, c.tz);
    }
}

// Every offset the launcher accepts, at every hour of a few awkward days,
// must land on a valid hour and on the date an independent count gives.
TEST(AjustTz, EveryAcceptedOffsetGivesTheRightDate)
{
    // Every fourth year is leap, centuries included, so 2100 has a 29 February here, as in the
    // table above.
    const auto leap = [](int y) { return y % 4 == 0; };
    const auto length = [&](int y, int m) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && leap(y) ? 29 : days[m - 1];
    };
    const moment days[] = {{1992, 1, 1}, {1992, 2, 28}, {1992, 2, 29}, {1992, 3, 1}, {1991, 2, 28},
                           {1991, 3, 1}, {1999, 12, 31}, {2100, 2, 28}, {2100, 3, 1}, {2024, 6, 30}};
    for (const auto& d : days) {
        for (int hour = 0; hour < 24; ++hour) {
            for (int offset = -24; offset <= 24; ++offset) {
                set({d.an, d.ms, d.jr, hour, 7, 9}, offset);
                zok::ajust_tz();
                // Ranges from 0 - 24 = -24 to 23 + 24 = 47, so a single correction of 24 hours,
                // and one day, is enough either way.
                int shift = hour - offset;
                int y = d.an, m = d.ms, j = d.jr;
                if (shift < 0) {
                    shift += 24;
                    if (--j < 1) {
                        if (--m < 1) {
                            m = 12;
                            --y;
                        }
                        // Looked up only after the month and year have stepped back: 1 March 1992
                        // becomes month 2, hence day 29.
                        j = length(y, m);
                    }
                } else if (shift >= 24) {
                    shift -= 24;
                    // Here the length is that of the month being left, so it is read before the
                    // month advances.
                    if (++j > length(y, m)) {
                        j = 1;
                        if (++m > 12) {
                            m = 1;
                            ++y;
                        }
                    }
                }
                const moment got = fields();
                ASSERT_EQ(got.hh, shift) << d.an << "-" << d.ms << "-" << d.jr << " " << hour << "h tz=" << offset;
                // Packs the date into one number, such as 19920229, so one comparison covers year,
                // month and day.
                ASSERT_EQ(got.an * 10000 + got.ms * 100 + got.jr, y * 10000 + m * 100 + j)
                    << d.an << "-" << d.ms << "-" << d.jr << " " << hour << "h tz=" << offset;
            }
        }
    }
}

// Does not call ajust_tz, so the fields reach the stamp unshifted.
std::string stamp_text(const moment& m)
{
    set(m, 0);
    char buf[64];
    // Fixed six decimals keep the trailing zeros of the time: midnight prints as .000000.
    std::snprintf(buf, sizeof buf, "%.6f", zok::stamp_value());
    return buf;
}

TEST(StampValue, KnownStamps)
{
    EXPECT_EQ(stamp_text({1992, 3, 15, 14, 30, 25}), "19920315.143025");
    EXPECT_EQ(stamp_text({2000, 1, 1, 0, 0, 0}), "20000101.000000");
    EXPECT_EQ(stamp_text({1999, 12, 31, 23, 59, 59}), "19991231.235959");
    EXPECT_EQ(stamp_text({1992, 2, 29, 23, 30, 15}), "19920229.233015");
}

// The six decimals must spell the fields exactly at every second of the
// day. Precision is worst for the largest years and the latest times.
TEST(StampValue, DigitsEqualTheFieldsForEverySecond)
{
    // Near 99991231 neighbouring doubles are about 1.5e-8 apart, still far finer than the sixth
    // decimal.
    const int years[] = {1000, 1001, 1583, 1992, 2000, 2038, 2100, 4096, 8191, 9998, 9999};
    char want[32];
    for (int y : years) {
        for (int t = 0; t < 86400; ++t) {
            // Splits the second of the day: 86399 gives 23, 59, 59.
            const moment m{y, 12, 31, t / 3600, t / 60 % 60, t % 60};
            std::snprintf(want, sizeof want, "%04d%02d%02d.%02d%02d%02d", m.an, m.ms, m.jr, m.hh, m.mm, m.ss);
            ASSERT_EQ(stamp_text(m), want);
        }
    }
    // And every date, at the second hardest to round.
    for (int y = 1000; y <= 9999; y += 37) {
        for (int mo = 1; mo <= 12; ++mo) {
            // Runs to 31 in every month, so dates such as 31 February must also come out digit for
            // digit.
            for (int d = 1; d <= 31; ++d) {
                const moment m{y, mo, d, 23, 59, 59};
                std::snprintf(want, sizeof want, "%04d%02d%02d.235959", y, mo, d);
                ASSERT_EQ(stamp_text(m), want);
            }
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dft_file.hpp"
#include "utc_stamp.hpp"

namespace {

struct moment {
    int an, ms, jr, hh, mm, ss;
};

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

moment fields()
{
    return {zok::an, zok::ms, zok::jr, zok::hh, zok::mm, zok::ss};
}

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
        EXPECT_EQ(zok::tz, c.tz);
    }
}

// Days since 1 January of year 0 under the rule the stamps follow (every
// fourth year a leap year, centuries included), counted from the days
// before each month rather than from month lengths.
long day_number(int y, int m, int d)
{
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return 365L * y + (y + 3) / 4 + before[m - 1] + (m > 2 && y % 4 == 0 ? 1 : 0) + d - 1;
}

// Every day of a few years, at the hours where the date turns, under every
// offset the launcher accepts: the date that comes out must be a real date
// and lie as many days away as the hours say. The first and last day of
// every month are crossed both ways.
TEST(AjustTz, EveryDayAndOffsetAgreesWithADayCount)
{
    for (const int year : {1991, 1992, 1999, 2000, 2099, 2100}) {
        for (long n = day_number(year, 1, 1); n < day_number(year + 1, 1, 1); ++n) {
            int month = 12;
            while (day_number(year, month, 1) > n)
                --month;
            const int day = static_cast<int>(n - day_number(year, month, 1)) + 1;
            for (const int hour : {0, 1, 12, 22, 23}) {
                for (int offset = -24; offset <= 24; ++offset) {
                    set({year, month, day, hour, 7, 9}, offset);
                    zok::ajust_tz();
                    const moment got = fields();
                    const int shifted = hour - offset;
                    const int days = shifted < 0 ? -1 : shifted >= 24 ? 1 : 0;
                    SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day << " " << hour
                                                    << "h tz=" << offset);
                    ASSERT_EQ(got.hh, shifted - 24 * days);
                    ASSERT_TRUE(got.ms >= 1 && got.ms <= 12) << got.ms;
                    const long next_month = got.ms == 12 ? day_number(got.an + 1, 1, 1) : day_number(got.an, got.ms + 1, 1);
                    ASSERT_TRUE(got.jr >= 1 && day_number(got.an, got.ms, got.jr) < next_month)
                        << got.an << "-" << got.ms << "-" << got.jr;
                    ASSERT_EQ(day_number(got.an, got.ms, got.jr), n + days) << got.an << "-" << got.ms << "-" << got.jr;
                    ASSERT_EQ(got.mm, 7);
                    ASSERT_EQ(got.ss, 9);
                }
            }
        }
    }
}

// The stamp as the launcher writes it.
std::string stamp_of(const moment& m)
{
    set(m, 0);
    char buf[64];
    const std::size_t n = zok::stamp_text(zok::stamp_value(), buf, sizeof buf);
    return std::string(buf, n);
}

// The six decimals must spell the fields exactly at every second of the
// day. Precision is worst for the largest years and the latest times.
TEST(StampValue, DigitsEqualTheFieldsForEverySecond)
{
    const int years[] = {1000, 1001, 1583, 1992, 2000, 2038, 2100, 4096, 8191, 9998, 9999};
    char want[32];
    for (int y : years) {
        for (int t = 0; t < 86400; ++t) {
            const moment m{y, 12, 31, t / 3600, t / 60 % 60, t % 60};
            std::snprintf(want, sizeof want, "%04d%02d%02d.%02d%02d%02d", m.an, m.ms, m.jr, m.hh, m.mm, m.ss);
            ASSERT_EQ(stamp_of(m), want);
        }
    }
    // And every date, at the second hardest to round.
    for (int y = 1000; y <= 9999; y += 37) {
        for (int mo = 1; mo <= 12; ++mo) {
            for (int d = 1; d <= 31; ++d) {
                const moment m{y, mo, d, 23, 59, 59};
                std::snprintf(want, sizeof want, "%04d%02d%02d.235959", y, mo, d);
                ASSERT_EQ(stamp_of(m), want);
            }
        }
    }
}

// The one converter of every system, the DOS build's included, against
// the host's glibc: every double it takes prints as "%.6f" prints it,
// rounded halves included. Under Wine the C library would be another one.
TEST(StampText, WritesWhatPrintfWrites)
{
#ifdef _WIN32
    GTEST_SKIP() << "compared with glibc's printf, which Windows has not";
#else
    char want[64], got[64];
    const auto same = [&](double v) {
        const int n = std::snprintf(want, sizeof want, "%.6f", v);
        const std::size_t length = zok::stamp_text(v, got, sizeof got);
        return length == static_cast<std::size_t>(n) && std::strcmp(got, want) == 0;
    };
    // The first difference ends the test, which would otherwise list millions.
    const auto differs = [&](double v) {
        ADD_FAILURE() << std::hexfloat << v << ": printf writes " << want << ", stamp_text " << got;
    };

    // Every second of the last leap year the clock is read up to, where a
    // double holds the fewest bits of the fraction. Under the sanitizers,
    // every second of its first day, its leap day and its last day, and
    // every minute of the year.
    constexpr int year = 9996;
#ifdef ZOK_SANITIZED
    constexpr int step = 60;
#else
    constexpr int step = 1;
#endif
    for (int month = 1; month <= 12; ++month) {
        const int days = zok::mois[month - 1] + (month == 2 ? 1 : 0);
        for (int day = 1; day <= days; ++day) {
            const bool every_second = step == 1 || (month == 1 && day == 1) || (month == 2 && day == 29) ||
                                      (month == 12 && day == 31);
            for (int t = 0; t < 86400; t += every_second ? 1 : step) {
                set({year, month, day, t / 3600, t / 60 % 60, t % 60}, 0);
                if (!same(zok::stamp_value()))
                    return differs(zok::stamp_value());
            }
        }
    }

    std::vector<double> values = {0.0, -0.0, 0.5, 1.0, 1.0000005, 1.0078125, 3.0234375, 129.0 / 128, 2.5e-7,
                                  -19920315.143025, -1.5, 19991231.235959, 0x1p42 - 0x1p-10, -(0x1p42 - 0x1p-10),
                                  0x1p-1074, 0x1p-1022, 0x1p-1022 - 0x1p-1074};
    // The stamps of the extreme fields, whatever ajust_tz made of them.
    for (const int field : {32767, -32768, 0, 1}) {
        set({field, field, field, field, field, field}, 0);
        values.push_back(zok::stamp_value());
    }
    set({9999, 12, 31, 23, 59, 59}, 0);
    values.push_back(zok::stamp_value());
    // Each power of ten, and the sums that round up to it, with their
    // neighbours: where the text gains a digit.
    for (int e = -7; e <= 12; ++e) {
        const double p = std::pow(10.0, e);
        for (const double v : {p, p - 5e-7, p + 5e-7})
            values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * p), -v});
    }
    // Exact halves of the sixth decimal (an odd number of 128ths) and the
    // doubles either side of them, and the doubles nearest a half that no
    // double holds, over the stamps' whole range.
    for (int j = 0; j < 2000; ++j) {
        values.push_back((2 * j + 1) / 128.0 + j);  // exact halves of the sixth decimal
        const double whole = std::ldexp(1.0, j % 29) + j;
        const double half = whole + (2 * (j % 64) + 1) / 128.0;
        const double near = whole + (j * 7919 % 1000000 + 0.5) / 1e6;
        values.insert(values.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 1e9), near,
                                     std::nextafter(near, 0.0), std::nextafter(near, 1e9), -half, -near});
    }

    std::mt19937_64 random(42);
    // Stamps of fields anywhere in 16 bits, and doubles anywhere in the
    // stamps' range.
    for (int i = 0; i < 200000; ++i) {
        const auto field = [&] { return static_cast<int>(static_cast<std::int16_t>(random())); };
        set({field(), field(), field(), field(), field(), field()}, 0);
        values.push_back(zok::stamp_value());
        values.push_back(std::uniform_real_distribution<double>(-3.4e8, 3.4e8)(random));
    }
    // Any double the converter takes: any sign, exponent and fraction below
    // 2^42, subnormals included; and any double at all, those it does not
    // take giving an empty text.
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::fabs(v) < 0x1p42) {
            values.push_back(v);
        } else {
            ASSERT_EQ(zok::stamp_text(v, got, sizeof got), 0u) << std::hexfloat << v;
            ASSERT_STREQ(got, "");
        }
        bits = (bits & 0x800fffffffffffff) | (random() % (1023 + 42) << 52);
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 95) - 53 - 52));
    }
    for (const double v : values) {
        if (!same(v))
            return differs(v);
    }
#endif
}

// No system's C library to fall back on: what is no stamp writes nothing,
// and no byte past the room given.
TEST(StampText, WritesNothingOfWhatIsNoStampAndKeepsToItsRoom)
{
    char got[64];
    for (const double v : {0x1p42, -0x1p42, 0x1p43 - 0x1p-9, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        std::memset(got, 'x', sizeof got);
        EXPECT_EQ(zok::stamp_text(v, got, sizeof got), 0u) << v;
        EXPECT_STREQ(got, "") << v;
    }
    // A small room keeps what fits, as snprintf does.
    EXPECT_EQ(zok::stamp_text(19920315.143025, got, 9), 8u);
    EXPECT_STREQ(got, "19920315");
    std::memset(got, 'x', sizeof got);
    EXPECT_EQ(zok::stamp_text(-0.5, got, 1), 0u);
    EXPECT_EQ(got[0], '\0');
    EXPECT_EQ(got[1], 'x');
    EXPECT_EQ(zok::stamp_text(-0.5, got + 1, 0), 0u);
    EXPECT_EQ(got[1], 'x');
}

}  // namespace

// The DOS build's double arithmetic (src/dos/dos_softfloat.cpp), built here
// under names of its own, against this machine's FPU, which rounds every
// double operation to nearest, ties to even: the results must be the same
// bits, a NaN only a NaN.
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos_softfloat.hpp"
#include "utc_stamp.hpp"

static_assert(FLT_EVAL_METHOD == 0, "the host must compute doubles as doubles, or it is no reference");

namespace {

#ifdef ZOK_SANITIZED
constexpr int rounds = 20000;  // of each kind of operands
constexpr int year_step = 13;
#else
constexpr int rounds = 1000000;
constexpr int year_step = 1;
#endif

std::uint64_t bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double from_bits(std::uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

std::string hex(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%016" PRIx64 " (%.17g)", bits(d), d);
    return text;
}

::testing::AssertionResult same(double got, double want)
{
    if (std::isnan(want) ? std::isnan(got) : bits(got) == bits(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << hex(got) << ", want " << hex(want);
}

struct binary {
    const char* name;
    double (*soft)(double, double);
    double (*host)(double, double);
};
const binary operations[] = {
    {"+", zok_soft_adddf3, [](double a, double b) { return a + b; }},
    {"*", zok_soft_muldf3, [](double a, double b) { return a * b; }},
    {"/", zok_soft_divdf3, [](double a, double b) { return a / b; }},
};

// Each operation and comparison on a and b, against the FPU's.
::testing::AssertionResult agree(double a, double b)
{
    for (const binary& op : operations) {
        const ::testing::AssertionResult r = same(op.soft(a, b), op.host(a, b));
        if (!r)
            return ::testing::AssertionFailure() << hex(a) << " " << op.name << " " << hex(b) << ": " << r.message();
    }
    // What the compiler makes of a < b and a >= b, a NaN making both false.
    if ((zok_soft_ltdf2(a, b) < 0) != (a < b) || (zok_soft_gedf2(a, b) >= 0) != (a >= b))
        return ::testing::AssertionFailure() << hex(a) << " against " << hex(b) << ": lt " << zok_soft_ltdf2(a, b)
                                             << ", ge " << zok_soft_gedf2(a, b);
    return ::testing::AssertionSuccess();
}

// Values where the rules have their edges: zeros, the extremes of the
// normal and subnormal ranges, ties, carries into the exponent, the
// infinities and NaN. Every pair of them, in both orders.
TEST(SoftFloat, AgreesOnEveryPairOfEdges)
{
    const double max = DBL_MAX;
    const double min = DBL_MIN;
    const double tiny = std::ldexp(1.0, -1074);
    const double ulp = DBL_EPSILON;
    const double inf = INFINITY;
    std::vector<double> edges = {0.0,
                                 1.0,
                                 2.0,
                                 3.0,
                                 0.5,
                                 0.75,
                                 1.5,
                                 1 + ulp,
                                 1 - ulp / 2,
                                 2 - ulp,
                                 ulp / 2,
                                 ulp / 2 + ulp * ulp,
                                 ulp / 4,
                                 ulp,
                                 3 * ulp / 2,
                                 1 + 3 * ulp,
                                 1.0 / 3,
                                 0.1,
                                 100.0,
                                 10000.0,
                                 max,
                                 max / 2,
                                 std::nextafter(max, 0.0),
                                 std::ldexp(1.0, 1023),
                                 std::ldexp(1.0, 1023) * (1 + ulp),
                                 std::sqrt(max),
                                 min,
                                 min / 2,
                                 min * (1 + ulp),
                                 min - tiny,
                                 tiny,
                                 2 * tiny,
                                 3 * tiny,
                                 std::sqrt(min),
                                 std::ldexp(1.0, -537),
                                 std::ldexp(1.5, -1022),
                                 2147483648.0,
                                 0x1p43,
                                 19992359.595959,
                                 inf,
                                 NAN};
    const std::size_t positive = edges.size();
    for (std::size_t i = 0; i < positive; ++i)
        edges.push_back(-edges[i]);
    for (const double a : edges) {
        for (const double b : edges)
            ASSERT_TRUE(agree(a, b));
    }
}

// A random double: any sign, exponent field from `low` to `high`, any
// fraction.
double random_double(std::mt19937_64& random, unsigned low, unsigned high)
{
    const std::uint64_t field = low + random() % (high - low + 1);
    return from_bits((random() & (std::uint64_t{1} << 63)) | (field << 52) | (random() >> 12));
}

TEST(SoftFloat, AgreesOnRandomOperands)
{
    std::mt19937_64 random(1987);
    for (int i = 0; i < rounds; ++i) {
        // Over the whole normal range: sums far apart, products and
        // quotients that overflow or fall subnormal.
        ASSERT_TRUE(agree(random_double(random, 1, 2046), random_double(random, 1, 2046)));
        // Near each other: exponents a few apart, for carries and
        // cancellation, and products near 1.
        const double a = random_double(random, 900, 1100);
        const unsigned field = static_cast<unsigned>(bits(a) >> 52 & 0x7ff);
        const unsigned apart = static_cast<unsigned>(random() % 64);
        ASSERT_TRUE(agree(a, random_double(random, field - apart, field - apart)));
        // A few units in the last place away, either sign: the hardest
        // cancellations, and quotients near 1.
        const auto units = static_cast<std::uint64_t>(random() % 2048);
        const double b = from_bits((bits(a) + units - 1024) ^ (random() & (std::uint64_t{1} << 63)));
        ASSERT_TRUE(agree(a, b));
        // Short fractions, whose sums and products are exact or fall on
        // ties more often than not.
        const double c = std::ldexp(static_cast<double>(random() >> 40), static_cast<int>(random() % 80) - 40);
        const double d = std::ldexp(static_cast<double>(random() >> 40), static_cast<int>(random() % 80) - 40);
        ASSERT_TRUE(agree(c, d));
        ASSERT_TRUE(agree(c, b));
        // Subnormals among themselves and with normals.
        ASSERT_TRUE(agree(random_double(random, 0, 0), random_double(random, 0, 2)));
        ASSERT_TRUE(agree(random_double(random, 0, 0), random_double(random, 1000, 1100)));
        // Any bits at all: infinities and NaN as they come.
        ASSERT_TRUE(agree(from_bits(random()), from_bits(random())));
    }
}

TEST(SoftFloat, ConvertsEveryKindOfInt)
{
    std::vector<int> values = {0, 1, -1, INT_MAX, INT_MIN, INT_MIN + 1, INT_MAX - 1};
    for (int k = 0; k < 31; ++k) {
        const int p = static_cast<int>(1u << k);
        for (const int v : {p, p - 1, p + 1})
            values.insert(values.end(), {v, -v});
    }
    std::mt19937_64 random(2107);
    for (int i = 0; i < 4 * rounds; ++i)
        values.push_back(static_cast<int>(static_cast<std::uint32_t>(random() >> (random() % 33))));
    for (const int v : values)
        ASSERT_TRUE(same(zok_soft_floatsidf(v), static_cast<double>(v))) << v;
}

// Each operation the stamp value and its text perform, as the launcher
// performs them, checked as it goes.
struct checked {
    ::testing::AssertionResult result = ::testing::AssertionSuccess();

    double check(double got, double want, const char* what)
    {
        if (result && !same(got, want))
            result = ::testing::AssertionFailure() << what << ": " << same(got, want).message();
        return want;
    }
    double from(int i) { return check(zok_soft_floatsidf(i), i, "int to double"); }
    double add(double a, double b) { return check(zok_soft_adddf3(a, b), a + b, "+"); }
    double mul(double a, double b) { return check(zok_soft_muldf3(a, b), a * b, "*"); }
    double div(double a, double b) { return check(zok_soft_divdf3(a, b), a / b, "/"); }
};

// The three steps of zok::stamp_value for every date of 1980 to 2107 (and
// the days past each month's end) at times that take every hour, minute
// and second, then the bounds the stamp text checks before it writes the
// digits itself.
TEST(SoftFloat, AgreesOnEveryStepOfTheStampFrom1980To2107)
{
    struct time_of_day {
        int h, m, s;
    };
    std::vector<time_of_day> times = {{0, 0, 0}, {23, 59, 59}};
    for (int k = 0; k < 60; ++k)
        times.push_back({k % 24, k, 59 - k});
    checked c;
    std::vector<double> fhms;
    for (const time_of_day& t : times)
        fhms.push_back(c.add(c.add(c.from(t.h), c.div(c.from(t.m), 100.0)), c.div(c.from(t.s), 10000.0)));
    for (int an = 1980; an <= 2107; an += year_step) {
        for (int ms = 1; ms <= 12; ++ms) {
            for (int jr = 1; jr <= 31; ++jr) {
                const double date = c.add(c.add(c.mul(c.from(an), 10000.0), c.mul(c.from(ms), 100.0)), c.from(jr));
                for (std::size_t i = 0; i < times.size(); ++i) {
                    const double ftps = c.add(c.div(fhms[i], 100.0), date);
                    ASSERT_TRUE(c.result) << an << "-" << ms << "-" << jr << " " << times[i].h << ":" << times[i].m
                                          << ":" << times[i].s;
                    ASSERT_EQ(zok_soft_gedf2(ftps, 1.0) >= 0, true);
                    ASSERT_EQ(zok_soft_ltdf2(ftps, 0x1p43) < 0, true);
                    // The same steps as the launcher's own.
                    zok::an = static_cast<std::int16_t>(an);
                    zok::ms = static_cast<std::int16_t>(ms);
                    zok::jr = static_cast<std::int16_t>(jr);
                    zok::hh = static_cast<std::int16_t>(times[i].h);
                    zok::mm = static_cast<std::int16_t>(times[i].m);
                    zok::ss = static_cast<std::int16_t>(times[i].s);
                    ASSERT_TRUE(same(ftps, zok::stamp_value()));
                }
            }
        }
    }
}

}  // namespace

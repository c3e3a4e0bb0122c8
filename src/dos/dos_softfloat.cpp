// The double arithmetic the compiler calls for under -msoft-float, on
// integer bits only. Every finite result is IEEE 754's, rounded to nearest,
// ties to even, subnormal operands and results included; infinities follow
// its rules too. A NaN's payload is not kept: any NaN result is the one
// quiet NaN of this file. The launcher itself makes no subnormal, infinity
// or NaN, and no loop here runs more than 63 rounds, whatever the operands.
#include "dos_softfloat.hpp"

#include <cstdint>

namespace {

using bits64 = std::uint64_t;

constexpr bits64 sign_bit = bits64{1} << 63;
constexpr bits64 hidden = bits64{1} << 52;
constexpr bits64 infinity = bits64{0x7ff} << 52;
constexpr bits64 quiet_nan = infinity | (bits64{1} << 51);

// The builtin, as the DOS build has no library memcpy to inline.
bits64 bits_of(double d)
{
    bits64 b;
    __builtin_memcpy(&b, &d, sizeof b);
    return b;
}

double double_of(bits64 b)
{
    double d;
    __builtin_memcpy(&d, &b, sizeof d);
    return d;
}

bits64 magnitude(bits64 x) { return x & ~sign_bit; }
bool finite(bits64 x) { return magnitude(x) < infinity; }
bool is_nan(bits64 x) { return magnitude(x) > infinity; }

// A finite double's magnitude as m * 2^(e - 1075), m below 2^53: a
// subnormal's m has no leading one, and e is 1.
bits64 unpack(bits64 x, int& e)
{
    e = static_cast<int>(x >> 52 & 0x7ff);
    const bits64 m = x & (hidden - 1);
    if (e != 0)
        return m | hidden;
    e = 1;
    return m;
}

// The same, not zero, with m's leading one at bit 52, e going below 1 for a
// subnormal: what a product and a quotient start from.
bits64 unpack_normal(bits64 x, int& e)
{
    bits64 m = unpack(x, e);
    while (m < hidden) {
        m <<= 1;
        --e;
    }
    return m;
}

// m shifted right by n bits, any one shifted out kept as a one in bit 0: a
// bit at a time, which costs the 16-bit code less than a shift by n.
bits64 shift_right_sticky(bits64 m, int n)
{
    for (; n > 0; --n)
        m = (m >> 1) | (m & 1);
    return m;
}

// The double nearest to sign * m * 2^(e - 1075), ties to even. m is not
// zero; a one in bit 0 may stand for bits shifted out below it, and then
// m's leading one is at bit 60 or above, so that the one stays far below
// the rounding and cannot fall on a tie. Below the smallest normal the
// result is subnormal, rounded once; past the largest, infinity.
bits64 pack(bits64 sign, int e, bits64 m)
{
    // A byte at a time while far, then a bit: an int of a few bits would
    // otherwise take some sixty rounds, and each round costs the 16-bit code
    // much more than a shift by a constant.
    while (m < bits64{1} << 54) {
        m <<= 8;
        e -= 8;
    }
    while (m < bits64{1} << 62) {
        m <<= 1;
        --e;
    }
    // The 53 bits to keep are now m >> 10, under the exponent field e + 10;
    // below field 1, a subnormal keeps fewer.
    int field = e + 10;
    if (field < -52)  // 64 bits or more to shift out: under half the smallest subnormal
        return sign;
    if (field < 1) {
        m = shift_right_sticky(m, 1 - field);
        field = 1;
    }
    bits64 q = m >> 10;
    const auto rest = static_cast<unsigned>(m & 0x3ff);
    if (rest > 0x200 || (rest == 0x200 && (q & 1) != 0))
        ++q;
    // q's leading one, at bit 52, adds one to the field: a carry out of the
    // rounding moves into the exponent, and a subnormal's field stays 0. A
    // field past the largest, which no operands here take beyond 3200, gives
    // bits at or above infinity's.
    const bits64 r = (static_cast<bits64>(field - 1) << 52) + q;
    return sign | (r < infinity ? r : infinity);
}

enum class operation { add, multiply, divide };

// a + b, a * b or a / b: one routine for the three, out of line, as they
// share their operands' checks and unpacking and every byte of the DOS
// program counts. It takes the operands where the caller has them and
// returns the bits as a double is returned, so that each routine is little
// more than the call.
__attribute__((noinline)) bits64 arithmetic(const double& a, const double& b, operation op)
{
    bits64 x = bits_of(a);
    bits64 y = bits_of(b);
    if (is_nan(x) || is_nan(y))
        return quiet_nan;
    const bool x_infinite = !finite(x);
    const bool y_infinite = !finite(y);
    const bool x_zero = magnitude(x) == 0;
    const bool y_zero = magnitude(y) == 0;
    const bits64 sign = (x ^ y) & sign_bit;
    int ex;
    int ey;
    if (op == operation::add) {
        if (x_infinite || y_infinite) {
            // Infinities of opposite signs differ in the sign bit alone.
            if ((x ^ y) == sign_bit)
                return quiet_nan;
            return x_infinite ? x : y;
        }
        // x the larger magnitude: the bits of finite doubles order them so.
        if (magnitude(x) < magnitude(y)) {
            const bits64 t = x;
            x = y;
            y = t;
        }
        // Nine guard bits: y shifted by up to 9 loses nothing, and past that
        // a difference loses at most two bits to cancellation.
        const bits64 mx = unpack(x, ex) << 9;
        bits64 my = unpack(y, ey) << 9;
        my = shift_right_sticky(my, ex - ey < 63 ? ex - ey : 63);
        const bits64 m = sign != 0 ? mx - my : mx + my;
        // An exact zero is -0 only from -0 and -0.
        if (m == 0)
            return x & y & sign_bit;
        return pack(x & sign_bit, ex - 9, m);
    }
    if (op == operation::multiply) {
        if (x_infinite || y_infinite)
            return x_zero || y_zero ? quiet_nan : sign | infinity;
        if (x_zero || y_zero)
            return sign;
    } else {
        if ((x_infinite && y_infinite) || (x_zero && y_zero))
            return quiet_nan;
        if (x_infinite || y_zero)
            return sign | infinity;
        if (y_infinite || x_zero)
            return sign;
    }
    const bits64 mx = unpack_normal(x, ex);
    bits64 my = unpack_normal(y, ey);
    bits64 m = 0;
    if (op == operation::multiply) {
        // The 106-bit product from four products of 32-bit halves, each one
        // multiplication of the 386, then shifted right by 43, what is
        // shifted away kept in bit 0: from 2^61 up, below 2^63.
        const auto x0 = static_cast<std::uint32_t>(mx), x1 = static_cast<std::uint32_t>(mx >> 32);
        const auto y0 = static_cast<std::uint32_t>(my), y1 = static_cast<std::uint32_t>(my >> 32);
        const bits64 low = bits64{x0} * y0;
        const bits64 middle = bits64{x1} * y0 + bits64{x0} * y1;  // below 2^54
        const bits64 carry = (low >> 32) + (middle & 0xffffffff);
        const bits64 below = (carry << 32) | (low & 0xffffffff);
        const bits64 above = bits64{x1} * y1 + (middle >> 32) + (carry >> 32);
        m = (above << 21) | (below >> 43) | bits64{(below & ((bits64{1} << 43) - 1)) != 0};
        return pack(sign, ex + ey - 1032, m);
    }
    // mx * 2^61 / my, a bit a round, from 2^60 up; the remainder, doubled,
    // stays below 2^54.
    bits64 r = mx;
    for (int i = 0; i < 62; ++i) {
        m <<= 1;
        if (r >= my) {
            r -= my;
            m |= 1;
        }
        r <<= 1;
    }
    return pack(sign, ex - ey + 1014, m | bits64{r != 0});
}

// -1, 0 or 1 as a is below, equal to or above b; `unordered` with a NaN.
// Out of line: both comparisons share it.
__attribute__((noinline)) int compare(double a, double b, int unordered)
{
    const bits64 x = bits_of(a);
    const bits64 y = bits_of(b);
    if (is_nan(x) || is_nan(y))
        return unordered;
    // Sign and magnitude as one signed integer in the doubles' order, both
    // zeros as 0.
    const auto p = static_cast<std::int64_t>(magnitude(x));
    const auto q = static_cast<std::int64_t>(magnitude(y));
    const std::int64_t i = (x & sign_bit) != 0 ? -p : p;
    const std::int64_t j = (y & sign_bit) != 0 ? -q : q;
    return i < j ? -1 : i > j ? 1 : 0;
}

}  // namespace

extern "C" {

double ZOK_SOFT_FLOAT(adddf3)(double a, double b)
{
    return double_of(arithmetic(a, b, operation::add));
}

double ZOK_SOFT_FLOAT(muldf3)(double a, double b)
{
    return double_of(arithmetic(a, b, operation::multiply));
}

double ZOK_SOFT_FLOAT(divdf3)(double a, double b)
{
    return double_of(arithmetic(a, b, operation::divide));
}

double ZOK_SOFT_FLOAT(floatsidf)(int i)
{
    if (i == 0)
        return double_of(0);
    // The magnitude taken unsigned, which holds that of the smallest int.
    const bits64 m = i < 0 ? 0 - static_cast<bits64>(i) : static_cast<bits64>(i);
    return double_of(pack(i < 0 ? sign_bit : 0, 1075, m));
}

int ZOK_SOFT_FLOAT(ltdf2)(double a, double b) { return compare(a, b, 1); }
int ZOK_SOFT_FLOAT(gedf2)(double a, double b) { return compare(a, b, -1); }

}  // extern "C"

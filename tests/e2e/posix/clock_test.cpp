// The 32-bit launchers (g++ -m32) past 19 January 2038, under a clock of
// the tests' own (clock_shim.c) that answers as a 32-bit C library does:
// the build that asks for 64-bit time stamps the date right up to the year
// 9999; the one that does not gets a failing clock and must refuse, not
// stamp the last second of 1969. That second itself, whose count is -1,
// is stamped by both.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

constexpr const char* wide = ZOK_DEP_PATH;
constexpr const char* narrow = ZOK_DEP_TIME32_PATH;

constexpr const char* label = "POSTE DE TEST     ";
constexpr const char* after_line1 = "2\r\n3\r\n4\r\n5\r\n";

std::string dft(const std::string& stamp, const std::string& offset)
{
    return std::string(label) + stamp + "\r\n" + after_line1 + "PAYS XX FUSEAU " + offset + "\r\n";
}

TEST(Clock32, PastTheYear2038)
{
    struct row {
        const char* name;
        const char* launcher;
        const char* clock;  // seconds after 1970, universal time
        const char* tz;
        const char* offset;
        const char* stamp;  // null: refused, the file kept
    };
    const row rows[] = {
        {"the last second of a 32-bit time_t, narrow", narrow, "2147483647", "UTC0", "0", "20380119.031407"},
        {"the second after, narrow", narrow, "2147483648", "UTC0", "0", nullptr},
        {"the second after, wide", wide, "2147483648", "UTC0", "0", "20380119.031408"},
        {"the second after, wide, in a zone 14 hours ahead", wide, "2147483648", "XYZ-14", "14", "20380119.031408"},
        // Every fourth year is a leap year in the files' calendar, 2100 too.
        {"1 March 2100 at 00:30, offset 1, wide", wide, "4107544200", "UTC0", "1", "21000229.233000"},
        {"the last second of 9999, wide", wide, "253402300799", "UTC0", "0", "99991231.235959"},
        // A clock that reads -1 is a real second, not a failure.
        {"the last second of 1969, narrow", narrow, "-1", "UTC0", "0", "19691231.235959"},
        {"the last second of 1969, wide", wide, "-1", "UTC0", "0", "19691231.235959"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        const std::string before = dft("19961014.081503", c.offset);
        e2e::put(s.at("ZOK.DFT"), before);
        e2e::options o;
        o.launcher = c.launcher;
        o.tz = c.tz;
        o.env = {"LD_PRELOAD=" CLOCK_SHIM, std::string("ZOK_CLOCK=") + c.clock};
        // No main program: the status tells a stamped file (255) from a
        // refusal (1) without a 64-bit program under the 32-bit preload.
        const e2e::outcome r = e2e::run(s, o);
        if (c.stamp != nullptr) {
            EXPECT_EQ(r.status, 255) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(e2e::slurp(s.at("ZOK.DFT")), dft(c.stamp, c.offset));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : lecture de l'horloge impossible : valeur trop grande\n");
            EXPECT_EQ(e2e::slurp(s.at("ZOK.DFT")), before);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e::entries(s.work()), std::vector<std::string>{"ZOK.DFT"});
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dft_file.hpp"
#include "text_mode.hpp"
#include "utc_stamp.hpp"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Text mode through an output buffer of `room` bytes at a time, as the
// launcher writes it. Guard bytes after the room must come back untouched.
std::string encode(std::string_view text, std::size_t room = 4096)
{
    constexpr std::size_t guard = 16;
    std::string disk;
    std::string buf(room + guard, '\x5a');
    while (!text.empty()) {
        const std::size_t before = text.size();
        char* end = zok::text_encode(text, buf.data(), buf.data() + room);
        if (end > buf.data() + room || buf.find_first_not_of('\x5a', room) != std::string::npos) {
            ADD_FAILURE() << "written past the room of " << room;
            break;
        }
        disk.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
        if (text.size() == before) {
            ADD_FAILURE() << "no progress with room " << room;
            break;
        }
    }
    return disk;
}

// The scanner over a whole line 6, given at once.
zok::dft::offset_scan scan_line(std::string_view line6, std::int16_t& tz)
{
    zok::dft::offset_scanner scan;
    scan.see(line6);
    return scan.result(tz);
}

struct tz_case {
    std::string_view line6;
    zok::dft::offset_scan scan;
    int tz;
};

// Each row starts from an offset already set, which only a number found
// and within range may change.
TEST(ReadTz, ScansTheFourthWord)
{
    using zok::dft::offset_scan;
    constexpr int kept = 99;
    const tz_case cases[] = {
        {"PAYS FR FUSEAU 1 HEURE\n", offset_scan::found, 1},
        {"a b c -2", offset_scan::found, -2},
        {"a b c +3", offset_scan::found, 3},
        {"a b c 05", offset_scan::found, 5},
        {"a b c 5h", offset_scan::found, 5},
        {"a b c 1.5", offset_scan::found, 1},
        {"a b c 0000000000000000000000000007", offset_scan::found, 7},
        {"  a\tb \t c\t\v\f -7\n", offset_scan::found, -7},
        {"a b c 24", offset_scan::found, 24},
        {"a b c -24", offset_scan::found, -24},
        {"a b c 0", offset_scan::found, 0},
        {"a,b;c x y 8", offset_scan::found, 8},
        {"a,b;c x 8", offset_scan::absent, kept},
        {"a b c", offset_scan::absent, kept},
        {"a b c \n", offset_scan::absent, kept},
        {"", offset_scan::absent, kept},
        {"a b c d", offset_scan::absent, kept},
        // The fourth word is no number: what follows it is not looked at.
        {"a b c d 5", offset_scan::absent, kept},
        {"a b c +", offset_scan::absent, kept},
        {"a b c - 4", offset_scan::absent, kept},
        {"a b c +-4", offset_scan::absent, kept},
        {"a b c\0 5"sv, offset_scan::absent, kept},
        {"a b c 25", offset_scan::out_of_range, kept},
        {"a b c -25", offset_scan::out_of_range, kept},
        {"a b c 240", offset_scan::out_of_range, kept},
        {"a b c 99999999999999999999999999", offset_scan::out_of_range, kept},
        {"a b c -2147483649", offset_scan::out_of_range, kept},
    };
    for (const auto& c : cases) {
        std::int16_t tz = kept;
        EXPECT_EQ(scan_line(c.line6, tz), c.scan) << '"' << c.line6 << '"';
        EXPECT_EQ(tz, c.tz) << '"' << c.line6 << '"';
    }
}

TEST(TextMode, DecodeAndEncode)
{
    struct codec_case {
        std::string disk, text, back;
    };
    const codec_case cases[] = {
        {"", "", ""},
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"a\nb", "a\nb", "a\r\nb"},
        {"\r\r\r", "", ""},
        {"a\r", "a", "a"},
        {"\x1a", "", ""},
        {"ab\x1a\r\ncd", "ab", "ab"},
        {"\n\n", "\n\n", "\r\n\r\n"},
        {"x\0y\r\n"s, "x\0y\n"s, "x\0y\r\n"s},
        {"abcd\r\nefgh\n\n\nij", "abcd\nefgh\n\n\nij", "abcd\r\nefgh\r\n\r\n\r\nij"},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.disk.begin(), c.disk.end());
        const std::string text(buf.data(), zok::text_decode(buf.data(), buf.size()));
        EXPECT_EQ(text, c.text);
        // Whatever the room, a line end is never split from its return.
        for (const std::size_t room : {2, 3, 5, 4096})
            EXPECT_EQ(encode(text, room), c.back) << "room " << room;
    }
}

}  // namespace

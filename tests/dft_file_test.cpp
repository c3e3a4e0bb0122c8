#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dft_file.hpp"
#include "fake_platform.hpp"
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

// The launcher's transformation, disk bytes in, disk bytes out, through its
// own main over the fake platform: ZOK.DFT holds `raw`, read `chunk` bytes
// at a time, and the clock reads `clock`; what comes out is ZOK.DFT as the
// run left it, and the offset the launcher took from line 6.
struct outcome {
    std::string bytes;
    std::int16_t tz;
};

constexpr int main_status = 42;

outcome transform(const std::string& raw, std::size_t chunk, const zok::platform::local_time& clock)
{
    zok::fake::host& m = zok::fake::machine;
    m.reset();
    m.add_file("ZOK.DFT", raw);
    m.add_program("zok.EXE", main_status);
    m.chunk = chunk;
    m.clock = clock;
    const zok::fake::result r = zok::fake::run();
    EXPECT_EQ(r.status, main_status);
    EXPECT_EQ(r.started, "zok.EXE");
    EXPECT_EQ(m.err, "");
    return {m.bytes_of("ZOK.DFT"), zok::tz};
}

// The clock whose universal time is 1992-03-15 14:30:25 under offset `tz`.
zok::platform::local_time clock_at(int tz) { return {1992, 3, 15, 14 + tz, 30, 25}; }

const std::string tail5 = "C:\\ZOK\\DONNEES\\\r\nC:\\ZOK\\RESULTATS\\\r\nIMPRIMANTE LPT1\r\nFORMAT A4\r\nPAYS FR FUSEAU 1 HEURE\r\n";

struct bytes_case {
    const char* what;
    std::string in;
    std::string out;
    int tz;
};

TEST(DftBytes, InAndOut)
{
    const std::string long_line(300, 'x');
    const bytes_case cases[] = {
        {"well-formed file", "STATION MERIDIEN  19961014.081503\r\n" + tail5,
         "STATION MERIDIEN  19920315.143025\r\n" + tail5, 1},
        {"everything after column 18 dropped", "STATION MERIDIEN  19961014.081503 VIEUX MOT\r\n" + tail5,
         "STATION MERIDIEN  19920315.143025\r\n" + tail5, 1},
        {"18-column label with nothing after", "STATION MERIDIEN  \r\n" + tail5,
         "STATION MERIDIEN  19920315.143025\r\n" + tail5, 1},
        {"bare line feeds go out as CR LF", "STATION MERIDIEN  0\na\nb\nc\nd\nx y z -2\n",
         "STATION MERIDIEN  19920315.143025\r\na\r\nb\r\nc\r\nd\r\nx y z -2\r\n", -2},
        {"lone carriage returns vanish", "STATION MERIDIEN  0\r\na\rb\r\n\r\r\nc\r\nd\r\nx y z 3\r\n",
         "STATION MERIDIEN  19920315.143025\r\nab\r\n\r\nc\r\nd\r\nx y z 3\r\n", 3},
        {"Ctrl-Z ends the data", "STATION MERIDIEN  0\r\na\r\nb\r\nc\r\nd\r\nx y z 4\r\n\x1a" "garbage\r\n",
         "STATION MERIDIEN  19920315.143025\r\na\r\nb\r\nc\r\nd\r\nx y z 4\r\n", 4},
        {"Ctrl-Z in the middle cuts a line", "STATION MERIDIEN  0\r\na\r\nb\x1a\r\nc\r\n",
         "STATION MERIDIEN  19920315.143025\r\na\r\nb", 0},
        {"short line 1: label right-aligned, stamp on the same line", "ABC\r\n" + tail5,
         "               ABC19920315.143025\r\n" + tail5, 1},
        {"empty line 1", "\r\n" + tail5, std::string(18, ' ') + "19920315.143025\r\n" + tail5, 1},
        // Found by the fuzzer: an empty file comes with no data pointer at all.
        {"empty file", "", std::string(18, ' ') + "19920315.143025\r\n", 0},
        {"Ctrl-Z first: empty", "\x1a" "STATION", std::string(18, ' ') + "19920315.143025\r\n", 0},
        {"one line without line end", "STATION MERIDIEN  19961014.081503",
         "STATION MERIDIEN  19920315.143025\r\n", 0},
        {"fewer than six lines", "STATION MERIDIEN  0\r\nC:\\ZOK\\\r\n",
         "STATION MERIDIEN  19920315.143025\r\nC:\\ZOK\\\r\n", 0},
        {"sixth line without a line end", "L\r\na\r\nb\r\nc\r\nd\r\nx y z 5",
         "                 L19920315.143025\r\na\r\nb\r\nc\r\nd\r\nx y z 5", 5},
        {"long lines stay whole and line 6 is the real one",
         std::string(100, 'L') + "\r\n" + long_line + "\r\nb\r\n" + long_line + " 9 9 9\r\nd\r\nx y z -3\r\n",
         std::string(18, 'L') + "19920315.143025\r\n" + long_line + "\r\nb\r\n" + long_line + " 9 9 9\r\nd\r\nx y z -3\r\n",
         -3},
        {"Ctrl-Z after the sixth line ends the copy", "L\r\na\r\nb\r\nc\r\nd\r\nx y z 1\r\nseven\r\nei\x1aght\r\n",
         "                 L19920315.143025\r\na\r\nb\r\nc\r\nd\r\nx y z 1\r\nseven\r\nei", 1},
        {"lines after the sixth are copied", "STATION MERIDIEN  0\r\na\r\nb\r\nc\r\nd\r\nx y z 6\r\nseven\r\neight\nnine",
         "STATION MERIDIEN  19920315.143025\r\na\r\nb\r\nc\r\nd\r\nx y z 6\r\nseven\r\neight\r\nnine", 6},
        {"code page 850 bytes pass through", "\x82T\x85 M\x90RIDIEN      0\r\n\x87\x88\xff\r\nb\r\nc\r\nd\r\nP\x82 F \xe9 2\r\n",
         "\x82T\x85 M\x90RIDIEN      19920315.143025\r\n\x87\x88\xff\r\nb\r\nc\r\nd\r\nP\x82 F \xe9 2\r\n", 2},
        {"zero bytes pass through", "STATION\0MERIDIEN  0\r\na\0b\r\n"s, "STATION\0MERIDIEN  19920315.143025\r\na\0b\r\n"s, 0},
    };
    // However the reads cut the file, the same bytes come out.
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{16384}}) {
            const outcome got = transform(c.in, chunk, clock_at(c.tz));
            EXPECT_EQ(got.bytes, c.out) << c.what << ", read " << chunk << " at a time";
            EXPECT_EQ(got.tz, c.tz) << c.what << ", read " << chunk << " at a time";
        }
    }
}

// What the rewritten file is read back as must rewrite to itself but for
// the stamp: the file neither grows nor loses a line over many runs.
TEST(DftBytes, RewritingIsStable)
{
    std::string file = "ABC\nline 2\r\n\r\n" + std::string(500, 'w') + "\nd\ne\rf\nx y z 1\nmore";
    for (int run = 0; run < 5; ++run)
        file = transform(file, 4096, {1992, 3, 15 + run, 14, 30, 25}).bytes;
    EXPECT_EQ(file, "               ABC19920319.143025\r\nline 2\r\n\r\n" + std::string(500, 'w') +
                        "\r\nd\r\nef\r\nx y z 1\r\nmore");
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
        EXPECT_EQ(zok::dft::read_tz(c.line6, tz), c.scan) << '"' << c.line6 << '"';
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

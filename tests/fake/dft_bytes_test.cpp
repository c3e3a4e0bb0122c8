#include <gtest/gtest.h>

#include <string>

#include "dft_file.hpp"
#include "fake_platform.hpp"
#include "fixtures.hpp"
#include "utc_stamp.hpp"

namespace {

using namespace std::string_literals;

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

// A well-formed file of six lines, offset +1: its line 1, and the five
// lines after it, which every case built on it keeps.
const std::string well_formed(zok::data::six_lines_one_hour_east, zok::data::six_lines_one_hour_east_size);
const std::string line1 = well_formed.substr(0, well_formed.find("\r\n"));
const std::string tail5 = well_formed.substr(line1.size() + 2);
// Line 1 as the launcher writes it at the cases' clock: the label's 18
// columns, then the stamp.
const std::string line1_out = line1.substr(0, 18) + "19920315.143025";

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
        {"well-formed file", well_formed, line1_out + "\r\n" + tail5, 1},
        {"everything after column 18 dropped", line1 + " VIEUX MOT\r\n" + tail5, line1_out + "\r\n" + tail5, 1},
        {"18-column label with nothing after", line1.substr(0, 18) + "\r\n" + tail5, line1_out + "\r\n" + tail5, 1},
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
        {"one line without line end", line1, line1_out + "\r\n", 0},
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

}  // namespace

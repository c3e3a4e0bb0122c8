// Fuzz target: the launcher's own main over the fake platform, with the DFT
// file and the clock as input. The first eight bytes are the clock, the
// size of the reads and the room of a text-mode buffer; the rest is ZOK.DFT
// as found on disk. What the run leaves is judged by rules of this file's
// own, not by the launcher's code: a plain text-mode decoder, a scanner of
// line 6, and a count of days.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.hpp"
#include "text_mode.hpp"

namespace {

constexpr int main_status = 42;
// The label field of line 1, in columns, as the files define it.
constexpr std::size_t label_columns = 18;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        __builtin_trap();
    }
}

// The leap rule of the files in the field: every fourth year, centuries
// included. It is not the Gregorian calendar (1900 and 2100 are leap years
// here), and stamps must follow it all the same.
bool leap(int year) { return year % 4 == 0; }

int days_in(int month, int year)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1 January of the year 1000 to the date, counted a month at a
// time.
long day_number(int year, int month, int day)
{
    long n = 0;
    for (int y = 1000; y < year; ++y)
        n += leap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m)
        n += days_in(m, year);
    return n + day - 1;
}

// Text mode read the plain way, byte by byte.
std::string plain_decode(std::string_view disk)
{
    std::string text;
    for (const char c : disk) {
        if (c == zok::ctrl_z)
            break;
        if (c != '\r')
            text += c;
    }
    return text;
}

// Text mode written the plain way, byte by byte.
std::string plain_encode(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The zone offset as line 6 has always been read: its fourth word (words
// apart by the C scanner's white space, the line ending at a zero byte), an
// optional sign, then digits up to the first other byte. Past 99 the value
// is only "too large".
struct offset {
    bool found = false;
    int hours = 0;
};

offset scan_offset(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    offset o;
    if (words.size() < 4)
        return o;
    std::string_view w = words[3];
    const bool negative = !w.empty() && w[0] == '-';
    if (!w.empty() && (w[0] == '-' || w[0] == '+'))
        w.remove_prefix(1);
    for (const char c : w) {
        if (c < '0' || c > '9')
            break;
        o.found = true;
        if (o.hours < 100)
            o.hours = o.hours * 10 + (c - '0');
    }
    if (negative)
        o.hours = -o.hours;
    return o;
}

// Line `n` of `text`, from 0, without its line feed; empty when there is
// none.
std::string_view line_of(std::string_view text, int n)
{
    for (; n > 0; --n) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos)
            return {};
        text.remove_prefix(lf + 1);
    }
    return text.substr(0, text.find('\n'));
}

std::size_t count_lines(std::string_view text, std::string_view end)
{
    std::size_t n = 0, from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string_view::npos; from = at + end.size())
        ++n;
    return n + (from < text.size() ? 1 : 0);
}

int digits(std::string_view s, std::size_t from, std::size_t n)
{
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        check(s[i] >= '0' && s[i] <= '9', "stamp digits");
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    const int year = 1001 + ((data[0] << 8) | data[1]) % 8998;
    const int month = 1 + data[2] % 12;
    const int day = 1 + data[3] % days_in(month, year);
    const int hour = data[4] % 24, minute = data[5] % 60, second = data[6] % 60;
    static const std::size_t chunks[16] = {1, 2, 3, 5, 7, 16, 64, 100, 511, 1000, 4096, 8191, 16384, 1, 2, 37};
    const std::size_t chunk = chunks[data[7] & 15];
    const std::size_t room = 2 + static_cast<std::size_t>(data[7] >> 4) * 5;
    const std::string disk(reinterpret_cast<const char*>(data) + 8, size - 8);
    const std::string text = plain_decode(disk);

    // Text mode through a small buffer gives what the plain way gives.
    {
        std::string_view left = text;
        std::string out;
        std::vector<char> buffer(room);
        while (!left.empty()) {
            char* end = zok::text_encode(left, buffer.data(), buffer.data() + room);
            check(end > buffer.data() && end <= buffer.data() + room, "encoding makes progress within its room");
            out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
        }
        check(out == plain_encode(text), "encoding through a small buffer");
    }

    zok::fake::host& m = zok::fake::machine;
    m.reset();
    m.add_file("ZOK.DFT", disk);
    m.add_program("zok.EXE", main_status);
    m.chunk = chunk;
    m.clock = {year, month, day, hour, minute, second};
    const zok::fake::result r = zok::fake::run();
    const std::string after = m.bytes_of("ZOK.DFT");
    check(m.out.empty(), "nothing on standard output");
    check(m.problems.empty(), "handles used and closed as they should");

    const offset tz = scan_offset(line_of(text, 5));
    if (tz.hours < -24 || tz.hours > 24) {
        check(r.status == 1 && r.started.empty(), "an offset out of range is refused");
        check(m.err == "zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)\n", "refusal message");
        check(after == disk, "a refused file is left as it was");
        return 0;
    }
    check(r.status == main_status && r.started == "zok.EXE", "the main program started");
    check(m.err.empty(), "nothing on standard error");

    for (std::size_t i = 0; i < after.size(); ++i) {
        check(after[i] != zok::ctrl_z, "no Ctrl-Z written");
        if (after[i] == '\n')
            check(i > 0 && after[i - 1] == '\r', "line feed after a return");
        if (after[i] == '\r')
            check(i + 1 < after.size() && after[i + 1] == '\n', "return before a line feed");
    }

    // Line 1: the label right-aligned in its columns, then the stamp.
    std::string_view line1 = line_of(text, 0);
    line1 = line1.substr(0, label_columns);
    const std::string label = std::string(label_columns - line1.size(), ' ') + std::string(line1);
    check(after.compare(0, label_columns, label) == 0, "label");
    const std::size_t stamp_end = label_columns + 15;
    check(after.size() >= stamp_end + 2 && after.compare(stamp_end, 2, "\r\n") == 0 && after[label_columns + 8] == '.',
          "stamp of 15 characters");

    // The stamp: universal time, the local time less the offset in hours,
    // in a calendar of its own.
    const int y = digits(after, label_columns, 4), mo = digits(after, label_columns + 4, 2),
              d = digits(after, label_columns + 6, 2), h = digits(after, label_columns + 9, 2),
              mi = digits(after, label_columns + 11, 2), s = digits(after, label_columns + 13, 2);
    check(mo >= 1 && mo <= 12 && d >= 1 && d <= days_in(mo, y) && h <= 23, "a date of the calendar");
    check(mi == minute && s == second, "minutes and seconds as the clock read them");
    const long local = day_number(year, month, day) * 24 + hour;
    check(day_number(y, mo, d) * 24 + h == local - (tz.found ? tz.hours : 0), "universal time");

    // Every later line unchanged, and as many lines as the file had.
    const std::size_t nl = text.find('\n');
    const std::string_view rest = nl == std::string::npos ? std::string_view() : std::string_view(text).substr(nl + 1);
    check(after.substr(stamp_end + 2) == plain_encode(rest), "later lines unchanged");
    const std::size_t in_lines = count_lines(text, "\n");
    check(count_lines(after, "\r\n") == (in_lines == 0 ? 1 : in_lines), "line count");
    return 0;
}

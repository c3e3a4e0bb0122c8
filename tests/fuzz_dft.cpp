// Fuzz target: the DFT transformation, disk bytes in, disk bytes out, with
// the clock as input too. The first eight bytes are the clock and the sizes
// of the reads and of the output buffer; the rest is the file as found on
// disk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dft_file.hpp"
#include "text_mode.hpp"
#include "utc_stamp.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        __builtin_trap();
    }
}

int days_in(int month, int year)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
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

// The file, read `chunk` bytes at a time, each piece in memory of exactly
// its size so that any read past it is caught.
struct disk_file {
    const char* bytes;
    std::size_t size, chunk, at;
};

bool read_some(void* context, char* into, std::size_t room, std::size_t& got)
{
    auto* f = static_cast<disk_file*>(context);
    got = std::min({room, f->chunk, f->size - f->at});
    std::memcpy(into, f->bytes + f->at, got);
    f->at += got;
    return true;
}

bool append_to(void* context, const char* bytes, std::size_t size)
{
    static_cast<std::string*>(context)->append(bytes, size);
    return true;
}

std::size_t count_lines(std::string_view text, std::string_view end)
{
    std::size_t n = 0, from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string_view::npos; from = at + end.size())
        ++n;
    return n + (from < text.size() ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    using namespace zok;
    const int year = 1001 + ((data[0] << 8) | data[1]) % 8998;
    const int month = 1 + data[2] % 12;
    const int day = 1 + data[3] % days_in(month, year);
    const std::size_t room = 2 + data[7] % 64;
    const std::size_t chunk = 1 + data[7] / 64 * 37;

    // The whole file decoded at once: what the pieces must add up to.
    std::vector<char> raw(reinterpret_cast<const char*>(data) + 8, reinterpret_cast<const char*>(data) + size);
    const std::size_t n = text_decode(raw.data(), raw.size());
    const std::string_view text(raw.data(), n);
    check(text.find('\r') == std::string_view::npos && text.find(ctrl_z) == std::string_view::npos, "decoded text");

    disk_file file{reinterpret_cast<const char*>(data) + 8, size - 8, chunk, 0};
    dft::head head;
    for (std::size_t got = 1; got != 0;) {
        std::vector<char> piece(chunk);
        read_some(&file, piece.data(), piece.size(), got);
        const std::vector<char> exact(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        if (!head.take(exact.data(), got))
            break;
    }
    const dft::slots lines = head.lines();
    tz = 0;
    if (dft::read_tz(lines.pch[5], tz) == dft::offset_scan::out_of_range)
        return 0;  // refused: nothing is written
    check(tz >= -24 && tz <= 24, "offset within range");

    an = static_cast<std::int16_t>(year);
    ms = static_cast<std::int16_t>(month);
    jr = static_cast<std::int16_t>(day);
    hh = static_cast<std::int16_t>(data[4] % 24);
    mm = static_cast<std::int16_t>(data[5] % 60);
    ss = static_cast<std::int16_t>(data[6] % 60);
    ajust_tz();
    check(ms >= 1 && ms <= 12 && jr >= 1 && jr <= days_in(ms, an) && hh >= 0 && hh <= 23, "calendar fields");
    check(an >= year - 1 && an <= year + 1, "one day at most");

    const dft::new_text out = dft::text_out(lines, stamp_value());
    std::string disk;
    std::vector<char> buffer(room);
    for (std::string_view piece : {out.first(), out.after}) {
        while (!piece.empty()) {
            char* end = text_encode(piece, buffer.data(), buffer.data() + room);
            check(end > buffer.data(), "encoding makes progress");
            disk.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
        }
    }
    text_writer rest(append_to, &disk);
    if (!head.data_ended())
        check(copy_text(read_some, &file, rest) == copy_end::done, "rest copied");
    check(rest.finish(), "rest written");

    for (std::size_t i = 0; i < disk.size(); ++i) {
        check(disk[i] != ctrl_z, "no Ctrl-Z written");
        if (disk[i] == '\n')
            check(i > 0 && disk[i - 1] == '\r', "line feed after a return");
        if (disk[i] == '\r')
            check(i + 1 < disk.size() && disk[i + 1] == '\n', "return before a line feed");
    }

    // Line 1: the label right-aligned in 18 columns, then the stamp.
    std::string_view line1 = text.substr(0, text.find('\n'));
    line1 = line1.substr(0, dft::label_width);
    const std::string label = std::string(dft::label_width - line1.size(), ' ') + std::string(line1);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d.%02d%02d%02d", an, ms, jr, hh, mm, ss);
    check(disk.compare(0, dft::label_width, label) == 0, "label");
    check(disk.compare(dft::label_width, 17, std::string(stamp) + "\r\n") == 0, "stamp of 15 characters");

    // Every later line unchanged, and as many lines as the file had.
    const std::size_t nl = text.find('\n');
    const std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    check(disk.substr(dft::label_width + 17) == plain_encode(rest), "later lines unchanged");
    const std::size_t in_lines = count_lines(text, "\n");
    check(count_lines(disk, "\r\n") == (in_lines == 0 ? 1 : in_lines), "line count");
    return 0;
}

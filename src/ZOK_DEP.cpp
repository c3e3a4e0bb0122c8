// zok_dep: stamps ZOK.DFT with the current universal time, then hands over
// to zok.EXE.

#include <string>
#include <string_view>

#include "dft_file.hpp"
#include "platform.hpp"
#include "utc_stamp.hpp"

namespace {

// 0 is never the launcher's own status: it belongs to the main program.
constexpr int exit_refused = 1;
constexpr int exit_no_start = 255;

constexpr const char* dft_name = "ZOK.DFT";
constexpr const char* main_program = "zok.EXE";
constexpr std::string_view no_dft_message = "\n  Pas de fichier .dft\n\n";

void report(const zok::platform::failure& why)
{
    std::string line = "zok_dep: ";
    line.append(why.file).append(" : ").append(why.step).append(" : ").append(zok::platform::reason(why)).append("\n");
    zok::platform::put_text(zok::platform::stream::err, line);
}

void report_offset(const std::string& file)
{
    zok::platform::put_text(zok::platform::stream::err,
                            "zok_dep: " + file + " : decalage horaire hors limites (-24 a +24 heures)\n");
}

// Reads the file until its first six lines are in.
bool read_head(zok::platform::input& in, zok::dft::head& head, zok::platform::failure& why)
{
    static char bytes[16 * 1024];
    for (std::size_t got = 1; got != 0;) {
        if (!zok::platform::read_input(in, bytes, sizeof bytes, got, why))
            return false;
        if (!head.take(bytes, got))
            break;
    }
    return true;
}

void set_calendar(const zok::platform::local_time& t)
{
    zok::an = static_cast<std::int16_t>(t.year);
    zok::ms = static_cast<std::int16_t>(t.month);
    zok::jr = static_cast<std::int16_t>(t.day);
    zok::hh = static_cast<std::int16_t>(t.hour);
    zok::mm = static_cast<std::int16_t>(t.minute);
    zok::ss = static_cast<std::int16_t>(t.second);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace zok;

    const char* arg = platform::first_argument(argc, argv);
    const char* input = arg != nullptr && arg[0] != '\0' ? arg : dft_name;
    platform::input in;
    dft::head head;
    platform::failure why;
    if (!platform::open_input(input, in, why) || !read_head(in, head, why)) {
        platform::put_text(platform::stream::out, no_dft_message);
        report(why);
        return exit_refused;
    }

    const dft::slots lines = head.lines();
    if (dft::read_tz(lines.pch[5], tz) == dft::offset_scan::out_of_range) {
        report_offset(in.name);
        return exit_refused;
    }

    set_calendar(platform::read_clock());
    ajust_tz();
    const double ftps = stamp_value();
    const dft::new_text out = dft::text_out(lines, ftps);

    platform::failure warning;
    const bool replaced =
        platform::replace_file(dft_name, {out.first(), out.after}, in, !head.data_ended(), why, warning);
    if (!replaced)
        report(why);
    if (warning)
        report(warning);
    if (!replaced)
        return exit_refused;

    platform::run_main_program(main_program);
    return exit_no_start;
}

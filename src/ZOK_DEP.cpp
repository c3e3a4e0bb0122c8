// zok_dep: stamps ZOK.DFT with the current universal time, then hands over
// to zok.EXE.

#include <string>
#include <string_view>

#include "dft_file.hpp"
#include "files.hpp"
#include "platform.hpp"
#include "safe_replace.hpp"
#include "utc_stamp.hpp"

namespace {

// 0 is never the launcher's own status: it belongs to the main program.
constexpr int exit_refused = 1;
constexpr int exit_no_start = 255;

constexpr const char* dft_name = "ZOK.DFT";
constexpr const char* main_program = "zok.EXE";
constexpr std::string_view no_dft_message = "\n  Pas de fichier .dft\n\n";

void report_offset(const std::string& file)
{
    zok::put_message(file + " : decalage horaire hors limites (-24 a +24 heures)");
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
    const char* input_name = arg != nullptr && arg[0] != '\0' ? arg : dft_name;
    input in;
    dft::head head;
    failure why;
    input_reader reader{in, why};
    if (!open_input(input_name, in, why) || !dft::read_head(read_some, &reader, head)) {
        put_text(platform::stream::out, no_dft_message);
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

    failure warning;
    const bool replaced = replace_file(dft_name, {out.first(), out.after}, in, !head.data_ended(), why, warning);
    if (!replaced)
        report(why);
    if (warning)
        report(warning);
    if (!replaced)
        return exit_refused;

    run_main_program(main_program);
    // Silent on purpose: the main program's callers tell this status apart
    // from all of their program's own, and the launcher has nothing to add
    // to a program that is not there.
    return exit_no_start;
}

// zok_dep: stamps ZOK.DFT with the current universal time, then hands over
// to zok.EXE.

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "dft_file.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "letter_case.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "reasons.hpp"
#include "reference.hpp"
#include "safe_replace.hpp"
#include "two_step_move.hpp"
#include "utc_stamp.hpp"

namespace {

// 0 is the launcher's own status only when it answers a question about
// itself (--help, --version), which no caller asks of a program it means
// to start: otherwise it belongs to the main program.
constexpr int exit_answered = 0;
constexpr int exit_refused = 1;
constexpr int exit_no_start = zok::platform::no_start_status;

constexpr const char* dft_name = "ZOK.DFT";
constexpr const char* main_program = "zok.EXE";
constexpr std::string_view no_dft_message = "\n  Pas de fichier .dft\n\n";

// The answers, a line each.
constexpr char usage[] = "usage : zok_dep [fichier]";
constexpr char version[] = "zok_dep " ZOK_VERSION;

// The answer to what an argument asks of the launcher itself: its usage
// (--help, -h, or /?, as Windows and DOS programs take it) or its version
// (--version); null when it asks nothing. It asks only where no file of
// that name is found, in any letter case: a file that is there is read as
// any other. Nothing is written, locked or put right to find out; `in`
// serves the look, and is left closed, to be opened again.
const char* answer_to(const char* arg, zok::input& in)
{
    // The last asks for the version. Compared by hand, they take the DOS
    // image the fewest bytes.
    static constexpr const char* words[] = {"--help", "-h", "/?", "--version"};
    for (int i = 0; arg != nullptr && i < 4; ++i) {
        const char* const word = words[i];
        std::size_t n = 0;
        while (arg[n] == word[n] && arg[n] != '\0')
            ++n;
        if (arg[n] != word[n])
            continue;
        // Asked only where no file has that name, in any spelling. What the
        // look met is no failure of the run's.
        zok::failure why;
        if (!in.open(arg, why))
            return why.cause == zok::known_error::not_found ? i == 3 ? version : usage : nullptr;
        in.let_go();
        break;
    }
    return nullptr;
}

// Runs the program `name` of the current directory, found without regard
// to letter case and never on a search path, in the launcher's place.
// Returns only when it cannot be started.
void run_main_program(const char* name)
{
    using namespace zok;
    if (platform::classify(platform::start_program(name)) != known_error::not_found ||
        !platform::traits().letter_case_matters)
        return;
    spelling_search search(name);
    if (look_up({}, search) != platform::ok || search.outcome() != spelling_search::result::found ||
        search.found() == name)
        return;
    (void)platform::start_program(search.found());
}

void report_offset(const std::string& file)
{
    zok::put_message(file + " : decalage horaire hors limites (-24 a +24 heures)");
}

// The clock read, into the calendar fields.
bool set_calendar(zok::failure& why)
{
    zok::platform::local_time t{};
    const zok::platform::error e = zok::platform::read_clock(t);
    if (e != zok::platform::ok) {
        why.file = dft_name;
        return zok::fail(why, zok::step::read_clock, e);
    }
    zok::an = static_cast<std::int16_t>(t.year);
    zok::ms = static_cast<std::int16_t>(t.month);
    zok::jr = static_cast<std::int16_t>(t.day);
    zok::hh = static_cast<std::int16_t>(t.hour);
    zok::mm = static_cast<std::int16_t>(t.minute);
    zok::ss = static_cast<std::int16_t>(t.second);
    return true;
}

// Without a byte to spare: the message is made of what is already there.
[[maybe_unused]] void out_of_memory()
{
    constexpr std::string_view prefix = "zok_dep: ";
    const char* const reason = zok::french(zok::known_error::out_of_memory);
    zok::platform::write_stream(zok::platform::stream::err, prefix.data(), prefix.size());
    zok::platform::write_stream(zok::platform::stream::err, reason, std::char_traits<char>::length(reason));
    const char* const end = zok::platform::traits().line_end;
    zok::platform::write_stream(zok::platform::stream::err, end, std::char_traits<char>::length(end));
}

int launch(int argc, char** argv)
{
    using namespace zok;

    const char* arg = platform::first_argument(argc, argv);
    input in;
    outcome run;
    // Before anything else, so that asking touches no file.
    if (const char* answer = answer_to(arg, in)) {
        put_line(answer);
        return exit_answered;
    }
    const bool own_name = arg == nullptr || arg[0] == '\0';
    const char* input_name = own_name ? dft_name : arg;
    if (!recover_replacement(dft_name, own_name ? nullptr : arg, run.why)) {
        report(run.why);
        return exit_refused;
    }
    // Launchers started together take turns, from before they read to
    // after they replace.
    reference ref;
    if (!take_turn(dft_name, ref, run.why)) {
        report(run.why);
        return exit_refused;
    }
    if (!in.open(input_name, run.why)) {
        put_text(platform::stream::out, no_dft_message);
        report(run.why);
        return exit_refused;
    }
    // Before anything is read: what is read is then what is replaced.
    if (!take_reference(own_name, in, ref, run.why)) {
        report(run.why);
        return exit_refused;
    }
    if (!in.read_head(run.why)) {
        put_text(platform::stream::out, no_dft_message);
        report(run.why);
        return exit_refused;
    }

    if (in.head().zone_offset(tz) == dft::offset_scan::out_of_range) {
        report_offset(in.name());
        return exit_refused;
    }

    if (!set_calendar(run.why)) {
        report(run.why);
        return exit_refused;
    }
    ajust_tz();
    const double ftps = stamp_value();
    const dft::new_line1 line1 = dft::line1_out(in.head(), ftps);

    const bool replaced = replace_file(ref, line1.view(), in, run);
    ref.release(run);
    if (!replaced)
        report(run.why);
    if (run.warning)
        report(run.warning);
    if (!replaced)
        return exit_refused;

    run_main_program(main_program);
    // Silent on purpose: the main program's callers tell this status apart
    // from all of their program's own, and the launcher has nothing to add
    // to a program that is not there.
    return exit_no_start;
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(__cpp_exceptions)
    // Memory the launcher cannot get ends it as any other refusal: its
    // temporary file is removed as the stack unwinds, and the old file stays.
    try {
        return launch(argc, argv);
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return exit_refused;
    }
#else
    return launch(argc, argv);
#endif
}

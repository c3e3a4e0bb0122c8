// What the launcher says, and where it cannot: names shown rather than
// obeyed, standard streams that take nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::renewed;
using e2e::slurp;

const std::string& sample = e2e::six_lines;

// Names are shown, not obeyed: an escape sequence or a line feed in one
// is written as C writes it, and a message stays one line.
TEST(Messages, ControlBytesInNamesAreShown)
{
    struct row {
        std::string arg;
        std::string shown;
    };
    const row rows[] = {
        {"\033[31mrouge.dft", "\\033[31mrouge.dft"},
        {"deux\nlignes.dft", "deux\\nlignes.dft"},
        {"tab\tcr\r\177.dft", "tab\\tcr\\r\\177.dft"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.shown);
        e2e::scratch s;
        e2e::options o;
        o.args = {c.arg};
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zok_dep: " + c.shown + " : ouverture impossible : fichier ou repertoire introuvable\n");
    }
}

// A message that cannot be written changes nothing the launcher does: a
// closed pipe, or a log appended to that is already past the file-size
// limit (the file written meanwhile is not).
TEST(Messages, BrokenStandardStreamsChangeNothing)
{
    struct row {
        const char* name;
        bool dft_present, broken_out, broken_err;
        const char* inject;  // a failed directory flush gives a warning
        int status;
        long size_limit = -1;  // no strace with it: its log would be past the limit too
        const char* arg = nullptr;
    };
    const row rows[] = {
        {"no DFT file, output broken", false, true, false, "", 1},
        {"no DFT file, both broken", false, true, true, "", 1},
        {"a warning to a broken error stream", true, false, true, "fsync:error=EIO:when=2", 42},
        {"a launch with both broken", true, true, true, "", 42},
        {"no DFT file, a log past the size limit", false, false, false, "", 1, 1000},
        {"a file named and missing, to a log past the size limit", false, false, false, "", 1, 1000, "absent.dft"},
    };
    std::vector<std::string> left;  // rows that need strace, where it cannot trace
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        if (*c.inject != '\0' && !e2e::strace_usable()) {
            left.emplace_back(c.name);
            continue;
        }
        e2e::scratch s;
        s.add_main_program();
        if (c.dft_present)
            e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.broken_out = c.broken_out;
        o.broken_err = c.broken_err;
        o.inject = c.inject;
        o.main_status = 42;
        if (c.arg != nullptr)
            o.args = {c.arg};
        if (c.size_limit >= 0) {
            o.file_size_limit = c.size_limit;
            o.logged_before = std::string(2 * static_cast<std::size_t>(c.size_limit), 'L');
        }
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.main_ran, c.dft_present);
        if (c.size_limit >= 0)
            EXPECT_EQ(r.err, o.logged_before);  // the message is lost, and only it
        if (c.dft_present) {
            EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
        }
    }
    if (!left.empty())
        E2E_SKIP_WITHOUT(e2e::untraced(left));
}

}  // namespace

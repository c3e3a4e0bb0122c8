// The one judge of a row of launch_cases.hpp. A harness knows its system:
// how to lay a row out, start the launcher and look at what is left. The
// checker knows the table: what a row asks for and whether the run gave it.
// Each harness derives from `harness`. ZOK_SHARED_ROWS (at the end) makes
// the tests of a system's rows, each with a harness of its own; a harness
// that needs more writes its own TEST_P, which calls
//
//     launch_cases::check_row(the_harness, row);
//
// The test program compiles checker.cpp and links zok_fixtures, which holds
// the table's texts. check_row, in this order:
//   1. GTEST_SKIPs the row when skip_reason() says why it cannot run here;
//   2. set_up(row, false), then stops when that reported a fatal failure;
//   3. asks identity() of each file of the row's `files`, folders aside;
//   4. run(row, false), then checks the observed status, streams and record
//      against the row, each file of `after` through bytes(), every other
//      file set up through bytes() and identity() again, and names()
//      against what the directory must hold;
//   5. when the row runs joined (runs_joined), set_up(row, true) in a fresh
//      directory and run(row, true): out must hold `out`, then the lines of
//      `err`, and err nothing.
//
// A file is compared with the bytes its row sets up, not with what the
// harness read back. Names handed to bytes() and identity() are the row's,
// "/" between their components and spelled as the row spells them: the
// harness finds each as its system would (letter case and all).
//
// How a harness adapts what it sees to the table's words:
// - compared_name(): every name of names() and every name the row lists go
//   through it before they are compared; a system that keeps no letter case
//   (DOS) gives capitals, one that keeps it gives the name as it is;
// - arg0_fault(): what is wrong with the stand-in's arg0; the default wants
//   the row's `main` exactly (POSIX), a harness overrides it where the system
//   matches letter case itself (Windows) or hands the program its own path
//   (DOS: the row's folder's main program, as a DOS path);
// - status_low_8_bits: the system passes on only the low 8 bits of a status;
// - line_end: what ends a line of standard error;
// - skip_reason(): a row this machine cannot set up (no tool, not root) is
//   skipped, and says why;
// - a harness that runs every row before any is checked (DOS: all of them
//   in one DOSBox start) makes set_up() pick the row's folder and run()
//   read its results back; identity() is asked once between set_up() and
//   run() and once after, so such a harness answers the first from what it
//   noted when it laid the row out.
// A fault of the set-up itself (a name the system cannot hold, a file it
// could not write) is the row's failure: set_up() reports it with
// ADD_FAILURE or a fatal assertion.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launch_cases.hpp"

namespace launch_cases {

// What one run of a row showed.
struct observed {
    // The exit status in decimal, as the system reports it; where there is
    // none, why not (e.g. "(not run)"), which then fails the row.
    std::string status;
    std::string out;  // standard output, raw bytes; joined: both streams
    std::string err;  // standard error, raw bytes; joined: empty
    // The launcher's process id, for "<pid>" in a row's lines; 0 where the
    // system has none to give.
    unsigned long pid = 0;
    bool main_ran = false;                      // the stand-in left a record
    std::map<std::string, std::string> record;  // its key=value lines

    // A field of the record, "(absent)" without it.
    std::string field(const std::string& key) const;
};

class harness {
public:
    virtual ~harness() = default;

    // Why this machine cannot run `c`; empty when it can.
    virtual std::string skip_reason(const launch_case& c);
    // Lays `c` out in a fresh, empty working directory, with the stand-in
    // under its `main`; `joined` for the second run of a row, both streams
    // to one file.
    virtual void set_up(const launch_case& c, bool joined) = 0;
    // Runs the launcher there with the row's arguments, the stand-in set to
    // exit with `main_status`.
    virtual observed run(const launch_case& c, bool joined) = 0;
    // The bytes of a file of the working directory; nothing when there is
    // no entry of that name (a folder gives something, as it is there).
    virtual std::optional<std::string> bytes(const std::string& name) = 0;
    // What tells one file from another and a change from none (a file
    // number, its last write, its mode or attributes), as text: equal before
    // and after the run exactly when the name is the same file, untouched.
    virtual std::string identity(const std::string& name) = 0;
    // The names in the working directory, in any order.
    virtual std::vector<std::string> names() = 0;

    virtual std::string compared_name(const std::string& name) const;
    virtual std::string arg0_fault(const launch_case& c, const std::string& arg0) const;

    const char* line_end = "\n";
    bool status_low_8_bits = false;
};

// Runs and checks one row as above, with GoogleTest's assertions, the row's
// name in every message.
void check_row(harness& h, const launch_case& c);

// The name of a row's test, for INSTANTIATE_TEST_SUITE_P.
std::string row_name(const ::testing::TestParamInfo<const launch_case*>& row);

}  // namespace launch_cases

// The tests Cases/Shared.Row/<row's name>: every row of `system`, each
// checked with a HARNESS of its own, made by its default constructor.
#define ZOK_SHARED_ROWS(HARNESS, system)                                                                 \
    class Shared : public ::testing::TestWithParam<const ::launch_cases::launch_case*> {};               \
    TEST_P(Shared, Row)                                                                                  \
    {                                                                                                    \
        HARNESS h;                                                                                       \
        ::launch_cases::check_row(h, *GetParam());                                                       \
    }                                                                                                    \
    INSTANTIATE_TEST_SUITE_P(Cases, Shared, ::testing::ValuesIn(::launch_cases::rows_for(system)),       \
                             ::launch_cases::row_name)

// How a DOS harness of the shared case table (launch_cases.hpp) lays its
// rows out and reads them back, whatever runs DOS: DOSBox (cases.cpp) or
// FreeDOS under QEMU (../freedos/cases.cpp). A rig lays every row with the
// dos bit out in a folder of a drive, runs them all in one batch before
// any is checked, and hands what each run left to the checker
// (checker.hpp) through row_harness.
//
// Where DOS reads the table's words its own way:
// - names have no letter case: what DOS writes comes out in capitals
//   whatever the row spelled, so names are compared in capitals; arg0 is
//   the path DOS gives the program, which must be the main program of the
//   row's own folder;
// - "<pid>" has no DOS value: a row that has one fails here until it has;
// - the stand-in is STAND_IN.EXE with ZOK_RECORD set, and RUN.COM gives the
//   launcher its standard handles and tells the status.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker.hpp"
#include "launch_cases.hpp"

namespace dos_rows {

using launch_cases::launch_case;

// A name DOS can hold: 1 to 8 characters, then a dot and 1 to 3 more.
bool dos_name(const std::string& n);
// A row's path ("/" between its components) under the host folder `dir`,
// each component found as DOS finds it; empty when one is missing.
std::string dos_path(const std::string& dir, const std::string& name);
// Whether one of a row's files has one of the attribute bits.
bool has_attribute(const launch_case& c, unsigned bits);

// A row's entries made in the host folder `dir`, names in capitals when
// they are to be copied onto a FAT image, with the stand-in under the
// row's `main`. `broken` says what could not be set up; `attributed` are
// the files whose read-only or hidden attribute is still to set.
struct staged {
    std::string broken;
    std::vector<std::pair<std::string, unsigned>> attributed;
};
staged stage(const launch_case& c, const std::string& dir, bool capitals);

// A FAT disk image, handled with mtools; paths on it "/" between their
// components from its root.
class fat_image {
public:
    fat_image() = default;
    fat_image(std::string path, std::string log) : path_(std::move(path)), log_(std::move(log)) {}

    const std::string& path() const { return path_; }
    // Runs an mtools command on the image, its output into `output`; its
    // exit status.
    int mtools(std::vector<std::string> args, std::string* output = nullptr) const;
    // A blank 1.44 MB floppy.
    bool format() const;
    // The host folder `dir`, laid out by stage(), copied onto the image as
    // the folder `folder` of its root, its attributes set.
    bool put_row(const std::string& dir, const std::string& folder, const staged& s) const;
    // The attribute letters mattrib shows for a file.
    std::string attributes(const std::string& path) const;
    // What tells one of its files from another and a change from none: its
    // attributes, its size, date and time, and its clusters.
    std::string identity(const std::string& path) const;
    // Everything on the image copied into the host folder `to`.
    bool copy_out(const std::string& to) const;

private:
    std::string path_, log_;
};

// Where a rig laid a row out, and what tells each file it made untouched.
struct laid_out {
    char drive = 'C';
    bool on_image = false;  // a FAT image, whose identities come from mtools
    std::string folder;     // in the root of its drive
    std::string joined;     // the run with both streams in one file; empty without one
    std::string skipped;
    std::string broken;  // a fault of the set-up, the row's failure
    std::map<std::string, std::string> identity;
};

// The batch lines that run a row in the folder `folder` of `drive`: the
// stand-in's status and record in the environment, standard input empty,
// the results in the DOS folder `results` (no final backslash), RUN.COM
// and ZOK_DEP.EXE in the DOS folder `programs` (with its final backslash).
std::string run_lines(const launch_case& c, char drive, const std::string& folder, const std::string& results,
                      const std::string& programs, bool joined);

// What the run `id` left in the host folder `results`: RUN.COM's status
// and streams, the stand-in's record.
launch_cases::observed result(const std::string& results, const std::string& id);

// What a rig that ran every row tells of them.
class rig_rows {
public:
    virtual ~rig_rows() = default;
    virtual const laid_out& row(const launch_case* c) const = 0;
    // The host folder holding what a run left in the folder `folder` of
    // the row's drive.
    virtual std::string host_folder(const laid_out& r, const std::string& folder) const = 0;
    // A file's identity now, on the row's drive.
    virtual std::string identity(const laid_out& r, const std::string& folder, const std::string& name) const = 0;
    virtual launch_cases::observed result(const std::string& folder) const = 0;
};

// What the checker asks of DOS: the folder a row ran in, found as DOS
// finds names, on the drive it ran on.
class row_harness : public launch_cases::harness {
public:
    row_harness(const rig_rows* rig, std::string failure);

    std::string skip_reason(const launch_case& c) override;
    void set_up(const launch_case& c, bool joined) override;
    launch_cases::observed run(const launch_case&, bool) override;
    std::optional<std::string> bytes(const std::string& name) override;
    std::string identity(const std::string& name) override;
    std::vector<std::string> names() override;
    std::string compared_name(const std::string& name) const override;
    std::string arg0_fault(const launch_case& c, const std::string& arg0) const override;

private:
    std::string dir() const { return rig_->host_folder(*row_, folder_); }

    const rig_rows* rig_;
    std::string failure_;
    const laid_out* row_ = nullptr;
    std::string folder_;
    bool ran_ = false;
};

}  // namespace dos_rows

// The tests Cases/Shared.Row/<row's name> of a DOS rig, a dos_rows::rig_rows
// of type RIG that runs every row with the dos bit before any is checked:
// made once for the suite, its run_all(why) run then, and what failed said
// as WHAT's failure.
#define ZOK_DOS_SHARED_ROWS(RIG, WHAT)                                                                    \
    class Shared : public ::testing::TestWithParam<const ::launch_cases::launch_case*> {                   \
    protected:                                                                                            \
        static void SetUpTestSuite()                                                                      \
        {                                                                                                 \
            the_rig = std::make_unique<RIG>();                                                            \
            if (!the_rig->run_all(the_rig_failure)) {                                                     \
                std::printf("%s failed: %s\n", WHAT, the_rig_failure.c_str());                           \
                the_rig.reset();                                                                          \
            }                                                                                             \
        }                                                                                                 \
        static void TearDownTestSuite() { the_rig.reset(); }                                              \
        static std::unique_ptr<RIG> the_rig;                                                              \
        static std::string the_rig_failure;                                                               \
    };                                                                                                    \
    std::unique_ptr<RIG> Shared::the_rig;                                                                 \
    std::string Shared::the_rig_failure;                                                                  \
    TEST_P(Shared, Row)                                                                                   \
    {                                                                                                     \
        ::dos_rows::row_harness h(the_rig.get(), the_rig_failure);                                        \
        ::launch_cases::check_row(h, *GetParam());                                                        \
    }                                                                                                     \
    INSTANTIATE_TEST_SUITE_P(Cases, Shared, ::testing::ValuesIn(::launch_cases::rows_for(::launch_cases::dos)), \
                             ::launch_cases::row_name)

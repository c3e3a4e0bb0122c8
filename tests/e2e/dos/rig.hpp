// The DOSBox rig of the DOS tests, for the shared cases and the DOS rows
// alike: a scratch folder mounted as drive C, rows laid out in folders of
// it, and DOSBox starts that each run a batch of them in order and exit.
// One start costs about 0.7 s and a run in it about 10 ms, so a start runs
// every run that can share it.
//
// Each run goes through RUN.COM, which gives the program its standard
// handles in files and tells its exact status: C:\RESULTS\ID.OUT, .ERR and
// .ST for a run named ID.
//
// DOSBox takes the host's clock at its start and counts its own ticks after
// it: the DOS time may lie a second or two from the one set.
#pragma once

#include <string>
#include <vector>

#include "host.hpp"

namespace dos_rig {

// What sets the clock DOSBox starts from (tests/CMakeLists.txt says where).
constexpr const char* faketime = ZOK_FAKETIME;

struct start_options {
    std::string clock;  // "YYYY-MM-DD HH:MM:SS" UTC, from which the clock runs on; the host's when empty
    bool as_nobody = false;  // DOSBox run as user nobody, for whom root's files are read-only
    std::string floppy;      // a FAT image mounted as drive D
    std::string cycles = "max";
};

class drive {
public:
    // A new scratch folder with drive C in it, and on C the DOS build's
    // programs; ready() false, and failure() why, when that failed.
    drive();
    ~drive();
    drive(const drive&) = delete;
    drive& operator=(const drive&) = delete;

    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& scratch() const { return scratch_; }
    const std::string& c() const { return c_; }

    // C:\NAME, made; its host path.
    std::string folder(const std::string& name);
    // A line of the batch, as it is.
    void line(const std::string& text);
    // A run of PROGRAM (a DOS path) in C:\NAME, its tail after a space when
    // there is one.
    void run(const std::string& id, const std::string& name, const std::string& program,
             const std::string& tail = {});
    // Runs the batch so far in one DOSBox start, and begins a new one;
    // false, with the reason in `why`, when DOSBox did not end well.
    bool start(const start_options& options, std::string& why);

    // What a run gave: its status, "(not run)" without one, line end cut.
    std::string status(const std::string& id) const;
    std::string out(const std::string& id) const;
    std::string err(const std::string& id) const;

private:
    std::string scratch_, c_, batch_, failure_;
};

}  // namespace dos_rig

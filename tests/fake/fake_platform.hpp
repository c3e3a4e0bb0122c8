// A platform of the tests' own, linked in place of a real one: an in-memory
// tree of files, links and directories, a fixed clock, captured standard
// streams, a record of every call, reads cut into pieces of a chosen size,
// and any primitive made to fail on demand. The launcher's own `main`, built
// under the name zok_dep_main, runs over it through run(), so that the tests
// see the real sequence and the real replacement procedure, step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.hpp"

// The launcher's main, compiled under this name for the tests.
int zok_dep_main(int argc, char** argv);

namespace zok::fake {

// The fake system's error numbers. classify() puts the launcher's words on
// those a user meets; `strange` and `invalid` keep the system's own text.
enum error_code : platform::error {
    not_found = 1,
    access_denied,
    exists,
    disk_full,
    io_error,
    not_directory,
    is_directory,
    loop,
    invalid,
    strange,
    busy,
    too_large,
    // The system gives no lock here.
    no_locks,
    // Not a number the primitives return: a fault with it throws
    // std::bad_alloc, as an allocation that found no memory would.
    no_memory,
};

// The `call`-th call of `primitive` (counted from 1, in one run) fails with
// `error`. An error of platform::ok makes write_all claim success and write
// nothing, as a system that loses a write. keep_attributes says that
// `attribute` failed.
struct fault {
    std::string primitive;
    int call = 1;
    platform::error error = io_error;
    platform::attribute attribute = platform::attribute::owner;
    bool fired = false;
};

// What another program does while the launcher runs: `act`, just before
// the `call`-th call of `primitive`.
struct event {
    std::string primitive;
    int call = 1;
    std::function<void()> act;
    bool done = false;
};

// One call as the fake saw it: the primitive, its main argument (a path, a
// handle number, "from to" for a move), the handle it made, if any, and
// what it returned.
struct call {
    std::string primitive;
    std::string argument;
    platform::handle made = platform::no_handle;
    platform::error result = platform::ok;
    // "create_new .zok7-0.tmp", "flush 5", "move_over .zok7-0.tmp ZOK.DFT".
    std::string text() const { return argument.empty() ? primitive : primitive + ' ' + argument; }
};

// A file, directory, link or program of the tree. A directory's
// info.shared_sticky says that others may write in it.
struct node {
    platform::file_info info;
    std::string bytes;   // a file's or a program's content
    std::string durable;  // what of it a crash would leave: the bytes last flushed
    std::string target;  // what a link names
    bool program = false;
    int status = 0;  // what a program ends with
};

// How a run ended.
struct result {
    // main's return value, or the status of the program it started.
    int status = 0;
    // The name start_program was given when it started a program; empty
    // when none was started.
    std::string started;
};

// The program that start_program found and started: it takes over the run.
struct program_started {
    int status;
};

class host {
public:
    // An empty current directory, the default clock and settings, no fault,
    // nothing seen.
    void reset();

    // Paths are relative to the current directory, or absolute; the
    // directories on the way are made.
    void add_file(const std::string& path, const std::string& bytes, std::uint32_t mode = 0644);
    void add_link(const std::string& path, const std::string& target);
    void add_directory(const std::string& path);
    void add_program(const std::string& path, int status);
    // A device, FIFO or socket: something that is no file.
    void add_special(const std::string& path);
    // The node at `path`, links not followed; null when there is none.
    const node* find(const std::string& path) const;
    node* find(const std::string& path);
    // A file's bytes; empty when there is none.
    std::string bytes_of(const std::string& path) const;
    // Whether `path` (links not followed) would be there after a crash now,
    // and what it would hold: names are on disk once their directory is
    // flushed, a file's bytes once the file is.
    bool after_crash(const std::string& path, std::string& bytes) const;
    // Every path of the tree, relative to the current directory where it lies
    // below it, in order.
    std::vector<std::string> paths() const;

    // Settings a test may change before a run.
    platform::local_time clock{1992, 3, 15, 15, 30, 25};
    unsigned long pid = 7;
    std::size_t chunk = 16384;  // the most one read gives
    std::uint32_t user = 1000, group = 1000, umask = 022;
    // Names matched without regard to ASCII letter case, as some file
    // systems do: look then tells the spelling on disk, and a move over a
    // name in another spelling leaves the new spelling.
    bool fold_case = false;
    // A file open for writing can be neither removed nor moved, as Windows
    // keeps to itself a file opened there without sharing.
    bool pinned_while_written = false;
    // A move never replaces a name, as on DOS: traits().moves_over is false, and
    // a move to a name that exists fails.
    bool dos = false;
    // Tries of try_lock that find the lock held by another process (-1:
    // every one), and whether the system gives locks at all.
    int lock_held_for = 0;
    bool locks = true;
    // The largest file this process may write, as a limit on file sizes
    // sets it: a write past it stops there and fails.
    std::uint64_t size_limit = UINT64_MAX;
    // The milliseconds the fake's clock counts: a wait for the lock that
    // finds it held takes the whole of its time.
    std::uint64_t now_ms = 0;
    // Bytes size_of counts beyond those a file holds, as a system whose
    // sizes do not match what it was given.
    std::uint64_t size_overstated = 0;
    std::vector<fault> faults;
    std::vector<event> events;
    // Called at every call, before the call acts.
    std::function<void(const call&)> watch;

    // What a run left, besides the tree.
    std::vector<call> calls;
    std::string out, err, joined;  // the standard streams, and both as one terminal shows them
    std::vector<std::string> program_names;  // every name start_program was given
    // Handles the launcher still held when the program started or main
    // returned, calls on handles it did not hold, a guard of a temporary
    // file set twice, ended without being set, or left set.
    std::vector<std::string> problems;
    // The temporary file a request to end the launcher would remove now.
    std::string guarded;

    // The calls of one primitive, in order.
    std::vector<call> calls_of(const std::string& primitive) const;
    // Whether a fault of the settings did not fire.
    bool fault_unfired() const;

    // The state behind the primitives.
    struct open_item;
    std::map<std::string, std::shared_ptr<node>> tree;  // by absolute path
    std::map<std::string, std::shared_ptr<node>> durable_tree;  // the names a crash would leave
    std::map<platform::handle, std::shared_ptr<open_item>> handles;
    std::map<std::string, int> counts;
    platform::handle next_handle = 3;
    std::uint64_t next_number = 1;
    std::int64_t tick = 0;  // the change time of the last write

    std::string absolute(const std::string& path) const;
    std::string relative(const std::string& absolute) const;
    std::string cwd = "/zok";
};

// The one fake system the primitives work on.
extern host machine;

// Runs the launcher's main with `args` after its own name, to its end or
// to the start of a program, from a process's first state.
result run(const std::vector<std::string>& args = {});

}  // namespace zok::fake

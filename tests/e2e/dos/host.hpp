// What the host programs of the DOS tests share, whatever runs DOS (DOSBox,
// FreeDOS in QEMU): files and folders of the host, programs run from it,
// and the stand-in's records.
#pragma once

#include <string>
#include <vector>

namespace dos_rig {

// The DOS build (ZOK_DEP.EXE, ZOK_STOP.EXE, RUN.COM, STAND_IN.EXE and the
// other test programs) and the dynamically linked Linux build, empty when
// none was given; main sets them.
extern std::string dos_build;
extern std::string linux_build;

std::string upper(std::string s);
std::string slurp(const std::string& path);
bool put(const std::string& path, const std::string& bytes);
bool is_there(const std::string& path);
bool on_path(const char* command);

// Runs a program in `cwd` (here when empty), standard input empty, its
// error output appended to `log` and its standard output too, or into
// `output`. Gives its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        std::string* output = nullptr, const std::string& cwd = {});

// The names in a folder, in capitals, sorted.
std::vector<std::string> dos_names(const std::string& dir);

// A key of a record of key=value lines (the stand-in's ZOKREC.TXT), each
// value in order, without its line end.
std::vector<std::string> values(const std::string& record, const std::string& key);
// The first, or "(absent)".
std::string value(const std::string& record, const std::string& key);

// What is wrong with what zok.EXE got through the launcher, `through`,
// against what it got started directly by the same parent, `direct` (the
// stand-in's records of each): an empty tail, the caller's INT 23h and 24h
// handlers, the same environment (its COMSPEC once, `pads` entries
// ZOKPADn=`pad`), and at most 1 KiB less memory, `lost` of it in bytes.
// Empty when nothing is.
std::string main_program_fault(const std::string& direct, const std::string& through, int pads,
                               const std::string& pad, long& lost);

}  // namespace dos_rig

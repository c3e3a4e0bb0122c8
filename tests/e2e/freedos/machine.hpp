// The FreeDOS rig of the DOS tests: boots of a FreeDOS floppy under QEMU,
// headless under TCG, each running a batch and powering the machine off.
//
// A boot has a folder of its own on the host. Drive A: is a copy of the
// boot floppy, with this rig's CONFIG.SYS and an AUTOEXEC.BAT that runs the
// boot's lines, then OFF.COM; the DOS build's programs lie in its root, and
// A:\RESULTS takes what the runs leave (RUN.COM's streams and status, the
// stand-ins' records). Drive B: is a FAT floppy image of the test's own,
// write-protected, or a drive with no disk in it. Once QEMU has ended, all
// of A: is copied into the boot's folder, and B: is read with mtools.
//
// Every boot has a time limit: a batch that stops at a prompt, or an image
// that boots into a menu, ends there. A boot to AUTOEXEC.BAT takes about
// 0.4 s, so a boot runs as many runs as can share it, and boots that do not
// depend on one another run side by side.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rows.hpp"

namespace freedos {

// The FreeDOS boot floppy, unpacked, and how many boots run at once; main
// sets them.
extern std::string boot_floppy;
extern unsigned jobs;

// The rig's CONFIG.SYS (tests/e2e/freedos/CONFIG.SYS, which the benchmark's
// figures boot with too): no wait for F5 or F8 at the start, handles for
// the runs, and room in the environment for the rows' variables.
constexpr const char* config_sys = ZOK_FREEDOS_CONFIG;

// QEMU's status when OFF.COM ended the boot (OFF 0), and when CUT.COM cut
// the power.
constexpr int powered_off = 1;
constexpr int power_cut = 67;

class boot {
public:
    // A new boot, its folder `name` in the scratch folder.
    explicit boot(const std::string& name);

    // A line of AUTOEXEC.BAT, as it is.
    void line(const std::string& text) { batch_ += text + "\r\n"; }
    // A file of the host put in A:'s root as NAME.
    void put_a(const std::string& host, const std::string& name) { a_files_.push_back({host, name}); }

    enum class drive_b { image, write_protected, no_disk };
    drive_b b = drive_b::image;
    std::string b_image;     // the image as B:, when there is one
    std::string clock;       // the clock the machine starts from, "YYYY-MM-DDTHH:MM:SS" UTC; now when empty
    unsigned limit_s = 120;  // QEMU is ended past that many seconds

    // Once run: QEMU's status (124 when the limit ended it, "failure" set
    // when the rig could not even start it), and the folder holding a copy
    // of A:.
    int status = -1;
    std::string failure;
    const std::string& dir() const { return dir_; }
    std::string a() const { return dir_ + "/a"; }
    std::string results() const { return dir_ + "/a/RESULTS"; }
    // What a boot that ended otherwise than `expected` says of itself.
    std::string fault(int expected = powered_off) const;

    void run();

private:
    std::string dir_, batch_;
    std::vector<std::pair<std::string, std::string>> a_files_;
};

// The scratch folder of every boot, made on first use; kept and told at the
// end with ZOK_KEEP_SCRATCH=1.
const std::string& scratch();

// Runs the boots, `jobs` at a time.
void run_all(const std::vector<boot*>& boots);
// How many boots ran, and the seconds QEMU took over them all.
unsigned boots_run();
double boot_seconds();

// A FAT floppy image of the scratch folder, with its log there too.
dos_rows::fat_image image(const std::string& name);

// The names in an image's root, as mdir -a -b gives them, sorted.
std::vector<std::string> names_on(const dos_rows::fat_image& image);
// A file of an image's root as the host reads it; null when there is none.
std::unique_ptr<std::string> read_back(const dos_rows::fat_image& image, const std::string& name);

// What fsck.vfat -n says of an image, but its first and last lines; its
// status in `status`.
std::string fsck(const std::string& image, int* status = nullptr);

}  // namespace freedos

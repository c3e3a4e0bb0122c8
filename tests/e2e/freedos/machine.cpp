/*
 * Builds one bootable A: image, then gives each boot a copy of it, runs QEMU on that copy and
 * brings the results back to the host. Images and logs live under one scratch folder that is made
 * on first use and cleared at exit. A caller constructs a boot, fills in its lines, files and B:
 * image, calls run() or hands several to run_all(), and only then asks fault() and reads the
 * results. Boots on different threads share the base image, behind a mutex, and two atomic
 * counters; the rest of a boot's state is its own.
 */
#include "machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "host.hpp"

namespace freedos {

namespace fs = std::filesystem;
using dos_rig::put;

// Read when the first boot makes the base image, so it must be set before then; a later change has
// no effect.
std::string boot_floppy;
unsigned jobs = 2;

namespace {

// Atomic because the workers of run_all() add to them from several threads.
std::atomic<unsigned> boots_made{0};
std::atomic<long long> boot_ms{0};

// Copied from the DOS build into the root of A:. If one is missing, the base image fails, and with
// it every boot.
constexpr const char* programs[] = {"RUN.COM", "ZOK_DEP.EXE", "STAND_IN.EXE", "OFF.COM", "CUT.COM"};

struct scratch_folder {
    std::string path;
    scratch_folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zok_freedos.XXXXXX";
        // mkdtemp writes the final name over the X's in tmpl. On failure path stays empty, which
        // the destructor takes as nothing to remove.
        if (::mkdtemp(tmpl.data()) != nullptr)
            path = tmpl;
    }
    ~scratch_folder()
    {
        if (path.empty())
            return;
        const char* keep = std::getenv("ZOK_KEEP_SCRATCH");
        if (keep != nullptr && *keep != '\0') {
            std::printf("scratch folder kept: %s\n", path.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The A: every boot starts from, made once: the boot floppy with the
// rig's CONFIG.SYS, the programs and an empty A:\RESULTS.
std::mutex base_made;
// Kept so that every later boot reports the same cause. It is written under the lock, at most
// once, so run() can read it unlocked after an empty return.
std::string base_failure;
std::string base_floppy()
{
    static bool made = false;
    // Held during the whole making: boots started side by side wait here and then find the image
    // complete.
    const std::lock_guard<std::mutex> hold(base_made);
    const std::string base = scratch() + "/base.img";
    if (made)
        return base_failure.empty() ? base : std::string();
    // Set before the work, so a failed attempt is not repeated.
    made = true;
    std::error_code ec;
    fs::copy_file(boot_floppy, base, fs::copy_options::overwrite_existing, ec);
    const dos_rows::fat_image a = image("base.img");
    int status = ec ? 1 : 0;
    status |= a.mtools({"mcopy", "-o", config_sys, "::CONFIG.SYS"});
    for (const char* p : programs)
        status |= a.mtools({"mcopy", "-o", dos_rig::dos_build + "/" + p, std::string("::") + p});
    status |= a.mtools({"mmd", "::RESULTS"});
    if (status != 0) {
        base_failure = "cannot make the boot floppy from " + boot_floppy + " (" + scratch() + "/mtools.log)";
        return {};
    }
    return base;
}

}  // namespace

const std::string& scratch()
{
    static scratch_folder folder;
    return folder.path;
}

dos_rows::fat_image image(const std::string& name)
{
    return dos_rows::fat_image(scratch() + "/" + name, scratch() + "/mtools.log");
}

std::vector<std::string> names_on(const dos_rows::fat_image& image)
{
    std::string listing;
    image.mtools({"mdir", "-a", "-b", "::"}, &listing);
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        // "::/ZOK.DFT" becomes "ZOK.DFT".
        if (line.compare(0, 3, "::/") == 0)
            line = line.substr(3);
        if (!line.empty())
            names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<std::string> read_back(const dos_rows::fat_image& image, const std::string& name)
{
    const std::string to = image.path() + "." + name;
    // A copy left by an earlier read must not pass for the file when mcopy brings nothing. An
    // empty file still gives a non-null, empty string, distinct from an absent one.
    std::remove(to.c_str());
    if (image.mtools({"mcopy", "-n", "::" + name, to}) != 0 || !dos_rig::is_there(to))
        return nullptr;
    return std::make_unique<std::string>(dos_rig::slurp(to));
}

std::string fsck(const std::string& image, int* status)
{
    std::string said;
    const int s = dos_rig::run({"fsck.vfat", "-n", image}, {}, scratch() + "/fsck.log", &said);
    if (status != nullptr)
        *status = s;
    // fsck's version, the image's name and its closing count tell nothing.
    std::istringstream lines(said);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.empty() || line.compare(0, 9, "fsck.fat ") == 0 || line.compare(0, image.size() + 1, image + ":") == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

// The folder is made here, not in run(), so a caller can put its B: image in dir() beforehand.
boot::boot(const std::string& name) : dir_(scratch() + "/" + name) { fs::create_directories(dir_); }

// A failure of the rig comes before any status, even the expected one. Empty means the boot ended
// as expected.
std::string boot::fault(int expected) const
{
    if (!failure.empty())
        return failure;
    if (status == expected)
        return {};
    if (status == 124)
        return "the boot in " + dir_ + " passed its " + std::to_string(limit_s) + " s (QEMU's log: " + dir_ +
               "/qemu.log)";
    return "QEMU ended with status " + std::to_string(status) + ", not " + std::to_string(expected) + " (" + dir_ +
           "/qemu.log)";
}

void boot::run()
{
    const std::string base = base_floppy();
    if (base.empty()) {
        failure = base_failure;
        return;
    }
    const std::string a_image = dir_ + "/a.img";
    std::error_code ec;
    fs::copy_file(base, a_image, fs::copy_options::overwrite_existing, ec);
    const dos_rows::fat_image drive_a(a_image, dir_ + "/mtools.log");
    // OFF.COM goes last and by its full path, so it is found whichever drive the batch left
    // current.
    put(dir_ + "/AUTOEXEC.BAT", "@ECHO OFF\r\n" + batch_ + "A:\\OFF.COM\r\n");
    int status_a = ec ? 1 : drive_a.mtools({"mcopy", "-o", dir_ + "/AUTOEXEC.BAT", "::AUTOEXEC.BAT"});
    for (const auto& [host, name] : a_files_)
        status_a |= drive_a.mtools({"mcopy", "-o", host, "::" + name});
    if (status_a != 0) {
        failure = "cannot write AUTOEXEC.BAT and the boot's files on " + a_image;
        return;
    }
    // timeout ends QEMU at the limit and then returns 124 itself, the value fault() looks for.
    std::vector<std::string> argv{"timeout", std::to_string(limit_s), "qemu-system-i386", "-accel", "tcg",
                                  "-display", "none", "-no-reboot", "-m", "4", "-device",
                                  "isa-debug-exit,iobase=0xf4,iosize=0x04", "-boot", "a", "-drive",
                                  "if=floppy,index=0,format=raw,file=" + a_image};
    switch (b) {
    case drive_b::image: argv.insert(argv.end(), {"-drive", "if=floppy,index=1,format=raw,file=" + b_image}); break;
    case drive_b::write_protected:
        argv.insert(argv.end(), {"-drive", "if=floppy,index=1,format=raw,readonly=on,file=" + b_image});
        break;
    case drive_b::no_disk: argv.insert(argv.end(), {"-drive", "if=floppy,index=1"}); break;
    }
    if (!clock.empty())
        argv.insert(argv.end(), {"-rtc", "base=" + clock});
    const auto start = std::chrono::steady_clock::now();
    status = dos_rig::run(argv, {}, dir_ + "/qemu.log");
    ++boots_made;
    boot_ms += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Done whatever the status, so a boot that was cut or timed out still leaves its A: to read.
    if (!drive_a.copy_out(a()))
        failure = "cannot copy A: back from " + a_image + " (" + dir_ + "/mtools.log)";
}

unsigned boots_run() { return boots_made; }
double boot_seconds() { return static_cast<double>(boot_ms) / 1000; }

// Blocks until all boots have ended. A `jobs` of 0 counts as 1, and an empty list starts no
// thread.
void run_all(const std::vector<boot*>& boots)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < (jobs > 0 ? jobs : 1) && i < boots.size(); ++i) {
        workers.emplace_back([&] {
            // Each worker claims the next index in one atomic step, so no boot runs twice. With 2
            // jobs and 5 boots, whichever worker is free takes the next, until next++ gives 5 or
            // more.
            for (std::size_t n; (n = next++) < boots.size();)
                boots[n]->run();
        });
    }
    for (std::thread& w : workers)
        w.join();
}

}  // namespace freedos

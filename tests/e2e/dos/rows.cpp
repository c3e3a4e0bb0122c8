/*
 * Turns rows of the shared case table into DOS folders and batch lines, and reads back what their
 * runs left. stage() lays a row out in a host folder; fat_image can then copy that folder onto a
 * FAT image and set the attributes stage() noted. run_lines() and result() are the two ends of a
 * run and must agree on the file names made from its folder. row_harness runs nothing itself: it
 * answers the checker from a rig that has already run the rows, with set_up() choosing the row and
 * folder the later calls use.
 */
#include "rows.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "host.hpp"

namespace dos_rows {

namespace fs = std::filesystem;
using dos_rig::is_there;
using dos_rig::put;
using dos_rig::slurp;
using dos_rig::upper;
using launch_cases::str;

// Letters of either case pass. "README.TXT" has 6 and 3 characters and is accepted; "A." fails for
// its empty extension. "A.B.C" passes the length checks, as "B.C" counts as 3, but fails in the
// loop, where only the first dot is allowed.
bool dos_name(const std::string& n)
{
    const std::size_t dot = n.find('.');
    const std::size_t base = dot == std::string::npos ? n.size() : dot;
    if (base == 0 || base > 8)
        return false;
    if (dot != std::string::npos && (n.size() - dot - 1 == 0 || n.size() - dot - 1 > 3))
        return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const auto c = static_cast<unsigned char>(n[i]);
        if (i != dot && std::isalnum(c) == 0 && std::strchr("!#$%&'()-@^_`{}~", c) == nullptr)
            return false;
    }
    return true;
}

namespace {

// The entry of `dir` DOS takes for `name`: the exact spelling, else any.
std::string dos_entry(const std::string& dir, const std::string& name)
{
    if (is_there(dir + "/" + name))
        return name;
    std::error_code ec;
    // A folder that can't be opened gives an empty loop, and so the empty string that means "not
    // found".
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (upper(n) == upper(name))
            return n;
    }
    return {};
}

}  // namespace

// Walks down one component at a time, adding the spelling found on the host: "sub/a.txt" gives
// dir/SUB/A.TXT when those are the entries there. For the last component slash is npos, and substr
// takes the rest of the name.
std::string dos_path(const std::string& dir, const std::string& name)
{
    std::string at = dir;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string found = dos_entry(at, name.substr(start, slash - start));
        if (found.empty())
            return {};
        at += "/" + found;
        if (slash == std::string::npos)
            return at;
        start = slash + 1;
    }
}

bool has_attribute(const launch_case& c, unsigned bits)
{
    // The table's file list ends at the first entry without a name.
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        if ((e.attributes & bits) != 0)
            return true;
    }
    return false;
}

// Stops at the first entry it can't set up and says why in `broken`, leaving what was already made
// in place.
staged stage(const launch_case& c, const std::string& dir, bool capitals)
{
    staged s;
    fs::create_directories(dir);
    const auto spelled = [&](const std::string& name) { return capitals ? upper(name) : name; };
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        const std::string name = e.name;
        if (name == ".") {
            s.broken = "a folder's attributes: DOS has none for the working folder";
            return s;
        }
        // Checks the components from the left and makes the parent folders on the way: "A/B/C.TXT"
        // makes A, then A/B, and leaves C.TXT to the code below.
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            if (!dos_name(name.substr(start, slash - start))) {
                s.broken = "\"" + name + "\" is no DOS name (8.3)";
                return s;
            }
            if (slash == std::string::npos)
                break;
            fs::create_directories(dir + "/" + spelled(name.substr(0, slash)));
            start = slash + 1;
        }
        const std::string path = dir + "/" + spelled(name);
        if (e.is_folder) {
            fs::create_directories(path);
            continue;
        }
        if (!put(path, str(e.content))) {
            s.broken = "cannot write " + path;
            return s;
        }
        // The host file is written without these attributes. The name is kept as the row spells
        // it; put_row() puts it in capitals.
        if ((e.attributes & (launch_cases::read_only | launch_cases::hidden)) != 0)
            s.attributed.emplace_back(name, e.attributes);
    }
    if (c.main != nullptr) {
        std::error_code ec;
        fs::copy_file(dos_rig::dos_build + "/STAND_IN.EXE", dir + "/" + spelled(c.main),
                      fs::copy_options::overwrite_existing, ec);
        if (ec)
            s.broken = "cannot copy STAND_IN.EXE: " + ec.message();
    }
    return s;
}

int fat_image::mtools(std::vector<std::string> args, std::string* output) const
{
    // The image option goes right after the command's name, so args must hold at least that: "mdir
    // -a X" becomes "mdir -i IMAGE -a X".
    args.insert(args.begin() + 1, {"-i", path_});
    return dos_rig::run(args, {"MTOOLS_SKIP_CHECK=1"}, log_, output);
}

bool fat_image::format() const { return mtools({"mformat", "-C", "-f", "1440", "::"}) == 0; }

bool fat_image::put_row(const std::string& dir, const std::string& folder, const staged& s) const
{
    // mcopy names the copied folder after the last component of `dir`, which must therefore be
    // `folder`, or the mattrib paths below would miss the files.
    int status = mtools({"mcopy", "-s", "-Q", dir, "::/"});
    for (const auto& [name, bits] : s.attributed) {
        std::vector<std::string> args{"mattrib"};
        if ((bits & launch_cases::read_only) != 0)
            args.emplace_back("+r");
        if ((bits & launch_cases::hidden) != 0)
            args.emplace_back("+h");
        args.push_back("::/" + folder + "/" + upper(name));
        // Or-ing keeps an earlier failure: the sum is 0 only when every command gave 0.
        status |= mtools(args);
    }
    return status == 0;
}

std::string fat_image::attributes(const std::string& path) const
{
    std::string listing;
    mtools({"mattrib", "::/" + upper(path)}, &listing);
    // Keeps what stands before the image path, the letters; without a "::" the whole output is
    // returned.
    return listing.substr(0, listing.find("::"));
}

std::string fat_image::identity(const std::string& path) const
{
    std::string entry, clusters;
    mtools({"mdir", "-a", "::/" + upper(path)}, &entry);
    mtools({"mshowfat", "::/" + upper(path)}, &clusters);
    // The entry's line: its name, size, date and time.
    std::istringstream lines(entry);
    std::string line, found = "(not there)";
    // Headings, totals and blank lines are passed over, and the last line left is taken as the
    // entry; "(not there)" stays when none is.
    while (std::getline(lines, line)) {
        if (line.find(" bytes") == std::string::npos && line.find("Volume") == std::string::npos &&
            line.find("Directory for") == std::string::npos && line.find_first_not_of(' ') != std::string::npos)
            found = line;
    }
    // The cluster list starts at the first '<'; with none the part is empty. It can show a file
    // written anew even where name, size and time are the same.
    return attributes(path) + "| " + found + " | " + clusters.substr(clusters.find('<') == std::string::npos
                                                                           ? clusters.size()
                                                                           : clusters.find('<'));
}

bool fat_image::copy_out(const std::string& to) const
{
    fs::create_directories(to);
    // -n keeps mcopy from asking before it overwrites a host file.
    return mtools({"mcopy", "-s", "-n", "-Q", "::/*", to}) == 0;
}

std::string run_lines(const launch_case& c, char drive, const std::string& folder, const std::string& results,
                      const std::string& programs, bool joined)
{
    std::string tail;
    for (const char* a : c.args) {
        if (a == nullptr)
            break;
        tail += std::string(" ") + a;
    }
    const std::string to = results + "\\" + folder;
    // The variables are set before RUN.COM, which hands its environment on. The drive comes before
    // CD, which doesn't change the current drive. For drive D, folder R1 and results C:\RESULTS
    // the lines go "D:", "CD \R1", then RUN.COM with C:\RESULTS\R1.OUT. A joined run names .OUT
    // twice, which makes RUN.COM give both streams one handle position.
    return "SET ZOK_STATUS=" + std::to_string(c.main_status) + "\r\nSET ZOK_RECORD=" + to + ".REC\r\n" +
           std::string(1, drive) + ":\r\nCD \\" + folder + "\r\n" + programs + "RUN.COM " + to + ".OUT " + to +
           (joined ? ".OUT " : ".ERR ") + to + ".ST " + programs + "ZOK_DEP.EXE" + tail + " <NUL\r\n";
}

launch_cases::observed result(const std::string& results, const std::string& id)
{
    launch_cases::observed r;
    const std::string status = results + "/" + id + ".ST";
    if (is_there(status)) {
        for (const char c : slurp(status)) {
            if (c != '\r' && c != '\n')
                r.status += c;
        }
    } else {
        r.status = "(not run)";
    }
    r.out = slurp(results + "/" + id + ".OUT");
    r.err = slurp(results + "/" + id + ".ERR");
    const std::string record = results + "/" + id + ".REC";
    // The record file's existence alone says that the main program ran; a key missing from it
    // stays out of the map.
    r.main_ran = is_there(record);
    for (const char* key : {"arg0", "line1"}) {
        const std::vector<std::string> v = dos_rig::values(slurp(record), key);
        if (!v.empty())
            r.record[key] = v.front();
    }
    return r;
}

row_harness::row_harness(const rig_rows* rig, std::string failure) : rig_(rig), failure_(std::move(failure))
{
    line_end = "\r\n";
    // RUN.COM writes only the low byte of the status, so 256 would read as 0.
    status_low_8_bits = true;
}

std::string row_harness::skip_reason(const launch_case& c)
{
    // Without a rig no row counts as skipped, so set_up() gets to fail with the reason.
    return rig_ != nullptr ? rig_->row(&c).skipped : std::string();
}

void row_harness::set_up(const launch_case& c, bool joined)
{
    // A failed ASSERT returns at once, so row_ and folder_ are only good after a set_up() that
    // passed.
    ASSERT_NE(rig_, nullptr) << failure_;
    row_ = &rig_->row(&c);
    ASSERT_EQ(row_->broken, "");
    folder_ = joined ? row_->joined : row_->folder;
    ran_ = false;
}

launch_cases::observed row_harness::run(const launch_case&, bool)
{
    // The batch ran long before; the flag only moves identity() from the noted values to the
    // present ones.
    ran_ = true;
    return rig_->result(folder_);
}

std::optional<std::string> row_harness::bytes(const std::string& name)
{
    const std::string path = dos_path(dir(), name);
    // A missing file gives no value, which keeps it apart from an empty one.
    if (path.empty())
        return std::nullopt;
    return fs::is_directory(path) ? std::string("(a folder)") : slurp(path);
}

std::string row_harness::identity(const std::string& name)
{
    // Before the run the answer is what the rig noted at set-up, since the files on the drive have
    // already been through it.
    if (!ran_) {
        const auto noted = row_->identity.find(name);
        return noted != row_->identity.end() ? noted->second : "(not set up)";
    }
    return rig_->identity(*row_, folder_, name);
}

std::vector<std::string> row_harness::names() { return dos_rig::dos_names(dir()); }

std::string row_harness::compared_name(const std::string& name) const { return upper(name); }

// DOS gives the program its own path, in capitals.
std::string row_harness::arg0_fault(const launch_case& c, const std::string& arg0) const
{
    // Drive C, folder R1 and main "prog.exe" make "C:\R1\PROG.EXE"; the match is exact, and an
    // empty result means no fault.
    const std::string want = std::string(1, row_->drive) + ":\\" + folder_ + "\\" + upper(c.main);
    return arg0 == want ? std::string() : "arg0 is \"" + arg0 + "\", not \"" + want + "\"";
}

}  // namespace dos_rows

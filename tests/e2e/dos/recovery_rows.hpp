// What the recovery at start-up does on a DOS kernel with what a stopped
// replacement, or a user, left beside ZOK.DFT: the rows every DOS harness
// runs (DOSBox's in dos_only_test.cpp, FreeDOS's in QEMU). The fake
// platform's table (tests/fake/replace_test.cpp) holds every state; these
// are those whose outcome rests on the kernel itself: how it resolves a
// path to the name it opens (INT 21h 60h: drive, folder, "..", a name cut to
// 8.3), what its search finds under a copy's name (a folder), and how a
// copy's bytes read back.
//
// A row is a folder of the drive under test holding `before` and the
// stand-in as ZOK.EXE; the launcher runs there with `tail`, in which "%:"
// stands for the drive under test ("C:" in DOSBox). Then:
// - with `err`, the run is refused with that one line on standard error
//   ("%:" replaced too), nothing on standard output, and the folder holds
//   `before` byte for byte and nothing else;
// - without, the main program ran (status 0), ZOK.DFT is the launcher's copy
//   of `from` with a new stamp, and the folder holds ZOK.DFT, ZOK.EXE, the
//   stand-in's record and the files of `before` that `kept` names, each as
//   it was.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "host.hpp"

namespace dos_rows {

// A file's bytes, or this for a folder.
inline const std::string a_folder = "(a folder)";

inline std::string fixture(const char* bytes, std::size_t size) { return {bytes, size}; }

// The old ZOK.DFT, another site's file, and what a stopped run left of the
// launcher's copy of each (stamped at another second).
inline const std::string old_file =
    fixture(zok::data::six_lines_one_hour_east, zok::data::six_lines_one_hour_east_size);
inline const std::string site = fixture(zok::data::another_site, zok::data::another_site_size);

inline std::string restamped(const std::string& text, const char* stamp)
{
    return text.substr(0, 18) + stamp + text.substr(text.find("\r\n"));
}
inline const std::string new_copy = restamped(old_file, "19920315.140000");
inline const std::string site_copy = restamped(site, "19920315.140000");

struct recovery_row {
    const char* what;
    const char* folder;
    std::vector<std::pair<std::string, std::string>> before;
    std::string tail;
    std::string err;  // empty: the run goes on
    std::string from;  // the run goes on: the file ZOK.DFT is then a copy of
    std::vector<std::string> kept;
};

inline const std::string left_alone =
    " : reprise d'une reecriture interrompue impossible : copies non reconnues, laissees";
inline const std::string reserved = " : ouverture impossible : nom reserve aux copies du lanceur";

inline const std::vector<recovery_row>& recovery_rows()
{
    static const std::vector<recovery_row> rows = {
        {"the argument names the lone old copy by its full path", "KFULL", {{"ZOK$OLD.DFT", old_file}},
         "%:\\KFULL\\ZOK$OLD.DFT", "zok_dep: %:\\KFULL\\ZOK$OLD.DFT" + reserved, {}, {}},
        {"the argument names the lone old copy through its drive", "KDRIVE", {{"ZOK$OLD.DFT", old_file}},
         "%:ZOK$OLD.DFT", "zok_dep: %:ZOK$OLD.DFT" + reserved, {}, {}},
        {"the argument names the old copy through the parent folder", "KPARENT",
         {{"ZOK.DFT", new_copy}, {"ZOK$OLD.DFT", old_file}}, "..\\KPARENT\\zok$old.dft",
         "zok_dep: ..\\KPARENT\\zok$old.dft" + reserved, {}, {}},
        {"the argument names the new copy by a name DOS cuts to 8.3", "KCUT",
         {{"ZOK.DFT", old_file}, {"ZOK$NEW.DFT", new_copy.substr(0, new_copy.find("\r\n") + 2)}}, "ZOK$NEW.DFTX",
         "zok_dep: ZOK$NEW.DFTX" + reserved, {}, {}},
        {"100 bytes with no line end beside ZOK.DFT", "KLONG",
         {{"ZOK.DFT", old_file}, {"ZOK$NEW.DFT", std::string(100, 'Z')}}, "",
         "zok_dep: ZOK.DFT (a garder), ZOK$NEW.DFT" + left_alone, {}, {}},
        {"100 bytes with no line end, alone, the argument's run", "KALONE",
         {{"SITE2.DFT", site}, {"ZOK$NEW.DFT", std::string(100, 'Z')}}, "SITE2.DFT",
         "zok_dep: ZOK$NEW.DFT" + left_alone, {}, {}},
        {"a folder named as the old copy", "KFOLDER", {{"ZOK$OLD.DFT", a_folder}}, "",
         "zok_dep: ZOK$OLD.DFT" + left_alone, {}, {}},
        {"unrelated old and new copies, no ZOK.DFT: nothing renamed", "KUNREL",
         {{"ZOK$OLD.DFT", site}, {"ZOK$NEW.DFT", new_copy}}, "",
         "zok_dep: ZOK$NEW.DFT, ZOK$OLD.DFT (a garder)" + left_alone, {}, {}},
        {"a new copy of the argument alone, removed", "KSITE", {{"SITE2.DFT", site}, {"ZOK$NEW.DFT", site_copy}},
         "SITE2.DFT", "", site, {"SITE2.DFT"}},
    };
    return rows;
}

// `text` with each "%:" made the drive `drive` ("C:").
inline std::string on_drive(std::string text, const std::string& drive)
{
    for (std::size_t at; (at = text.find("%:")) != std::string::npos;)
        text.replace(at, 2, drive);
    return text;
}

// What is wrong with what a row's run left, in words; empty when nothing.
// `dir` is the host folder of the row's folder once the run is over, on
// drive `drive` ("C:"); a main program that ran leaves `main_names` there
// and writes `main_err` to standard error.
inline std::string recovery_fault(const recovery_row& row, const std::string& drive, const std::string& status,
                                  const std::string& out, const std::string& err, const std::string& dir,
                                  std::vector<std::string> main_names, const std::string& main_err)
{
    std::string fault;
    const auto expect = [&fault](bool ok, const std::string& what) {
        if (!ok)
            fault += what + "; ";
    };
    std::vector<std::pair<std::string, std::string>> same = row.before;
    std::vector<std::string> left;
    if (!row.err.empty()) {
        expect(status == "1", "status " + status + ", not 1");
        expect(out.empty(), "standard output '" + out + "'");
        expect(err == on_drive(row.err, drive) + "\r\n", "standard error '" + err + "'");
    } else {
        expect(status == "0" || status == "7", "status " + status + ": zok.EXE not started");
        expect(err == main_err, "standard error '" + err + "'");
        const std::string dft = dos_rig::slurp(dir + "/ZOK.DFT");
        const auto rest = [](const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); };
        const bool stamped = dft.size() >= 35 && dft.find_first_not_of("0123456789", 18) == 26 && dft[26] == '.' &&
                             dft.find_first_not_of("0123456789", 27) == 33;
        expect(dft.compare(0, 18, row.from, 0, 18) == 0 && stamped && rest(dft) == rest(row.from),
               "ZOK.DFT is no new copy of " + row.from.substr(0, 18));
        left = std::move(main_names);
        left.emplace_back("ZOK.DFT");
        same.clear();
        for (const auto& [name, bytes] : row.before) {
            if (std::find(row.kept.begin(), row.kept.end(), name) != row.kept.end())
                same.emplace_back(name, bytes);
        }
    }
    left.emplace_back("ZOK.EXE");
    for (const auto& [name, bytes] : same) {
        left.push_back(name);
        if (bytes == a_folder)
            expect(std::filesystem::is_directory(dir + "/" + name), name + " is no longer a folder");
        else
            expect(dos_rig::slurp(dir + "/" + name) == bytes, name + " changed");
    }
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    std::string names;
    for (const std::string& n : dos_rig::dos_names(dir))
        names += n + " ";
    std::string want;
    for (const std::string& n : left)
        want += n + " ";
    expect(names == want, "the folder holds " + names + "rather than " + want);
    return fault;
}

}  // namespace dos_rows

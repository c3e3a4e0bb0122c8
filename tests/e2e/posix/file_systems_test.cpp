// What a file system keeps or lacks: access lists and extended
// attributes, a file mounted in its own place, no attributes, no locks.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::renewed;
using e2e::slurp;

const std::string& sample = e2e::six_lines;

// Bare line feeds past the first 512 bytes: a rewrite changes the length.
std::string loose_past_first_sector()
{
    std::string s = sample;
    while (s.size() < 600)
        s += "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    return s + "LIGNE NUE\n";
}

// Of `tools`, those the shell finds nowhere on PATH, separated by spaces.
std::string missing_of(std::initializer_list<const char*> tools)
{
    std::string missing;
    for (const char* t : tools) {
        if (std::system(("command -v " + std::string(t) + " >/dev/null 2>&1").c_str()) != 0)
            missing += (missing.empty() ? "" : " ") + std::string(t);
    }
    return missing;
}

std::string acl_of(const std::string& path)
{
    const std::string out = path + ".acl";
    if (std::system(("getfacl -cpn '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
        return "(no getfacl)";
    return slurp(out);
}

// A 0660 file whose access list lets its group only read, and a named user
// write: the rewrite keeps both, and its extended attributes, rather than
// widen or narrow who may do what.
TEST(FileSystems, AccessListsAndExtendedAttributesCarryOver)
{
    const std::string missing = missing_of({"setfacl", "getfacl"});
    if (!missing.empty())
        E2E_SKIP_WITHOUT(missing + " missing: apt-get install acl");
    e2e::scratch s;
    s.add_main_program();
    const std::string file = s.at("ZOK.DFT");
    e2e::put(file, sample, 0660);
    if (::setxattr(file.c_str(), "user.zok", "marque", 6, 0) != 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_EQ(std::system(("setfacl -m g::r,u:65534:rw '" + file + "'").c_str()), 0) << "setfacl (package acl)";
    const std::string before = acl_of(file);
    ASSERT_NE(before.find("user:65534:rw-"), std::string::npos) << before;

    const e2e::outcome r = e2e::run(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::renewed(slurp(file), sample));
    EXPECT_EQ(acl_of(file), before);
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.zok", value, sizeof value), 6);
    EXPECT_EQ(std::string(value), "marque");
    // The group's bits are the list's mask, which lets the named user write.
    EXPECT_EQ(e2e::mode_of(file), 0660u);
}

// A ZOK.DFT mounted over itself, as a container's single-file volume is,
// cannot be renamed over: the usual run, where only the stamp changes, is
// written in place; any other is refused, the file kept.
TEST(FileSystems, FileMountedInItsPlaceIsRewrittenInPlace)
{
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace here";
    struct row {
        const char* name;
        std::string content;
        int status;
        const char* err;
    };
    const row rows[] = {
        {"only the stamp changes", sample, 0, ""},
        {"the text changes past its first sector", loose_past_first_sector(), 1,
         "zok_dep: ZOK.DFT : renommage impossible : ne peut etre reecrit que sur place, et le nouveau texte differe de "
         "l'ancien au-dela du debut\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        const std::string volume = s.root() + "/volume.dft";
        e2e::put(volume, c.content);
        e2e::put(s.at("ZOK.DFT"), "");
        const e2e::bare_outcome r = e2e::run_bare(s, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount --bind ../volume.dft ZOK.DFT && exec \"$0\""});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.main_ran, c.status == 0);
        if (c.status == 0)
            EXPECT_TRUE(e2e::renewed(slurp(volume), c.content));
        else
            EXPECT_EQ(slurp(volume), c.content);
        EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
    }
}

// What some file systems lack (NFS, some FUSE ones) is no refusal: without
// extended attributes, whose listing answers ENOTSUP, there is nothing to
// carry over; without locks, which flock answers ENOLCK or EOPNOTSUPP, the
// launcher goes on without its turn, and the check before the move keeps
// another program's save.
TEST(FileSystems, WithoutAttributesOrLocksTheFileIsRewritten)
{
    if (!e2e::strace_usable())
        E2E_SKIP_WITHOUT("strace cannot trace here");
    // This strace knows ENOTSUP by its number only.
    const std::string injects[] = {"llistxattr:error=" + std::to_string(ENOTSUP) + ":when=1",
                                   "flock:error=ENOLCK:when=1", "flock:error=EOPNOTSUPP:when=1"};
    for (const std::string& inject : injects) {
        SCOPED_TRACE(inject);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), sample);
        e2e::options o;
        o.inject = inject;
        const e2e::outcome r = e2e::run(s, o);
        EXPECT_NE(r.trace.find("(INJECTED)"), std::string::npos) << "the fault was not reached";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

}  // namespace

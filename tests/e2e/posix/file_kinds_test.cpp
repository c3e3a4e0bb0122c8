// What ZOK.DFT or the argument is, and what it holds: files that are not
// files, content that is not text, a size that is not the content.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "text_mode.hpp"

namespace {

using e2e::after_line1;
using e2e::entries;
using e2e::slurp;

const std::string& no_dft = e2e::no_dft_message;
const std::string& sample = e2e::six_lines;

// A socket at `path`, which stays once its descriptor is closed.
void make_socket(const std::string& path)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof where.sun_path) << path;
    path.copy(where.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    ::close(fd);
    ASSERT_EQ(bound, 0) << path;
}

// Neither a FIFO, a socket nor a device may hang the launcher or be taken
// for a DFT file, and nothing but a regular file is ever replaced. Beside
// each lies a readable autre.dft, which only the rows that name it read: it
// must come out as it went in.
TEST(FileKinds, WhatIsNotAReadableOrReplaceableFileIsRefused)
{
    struct row {
        const char* name;
        void (*prepare)(const e2e::scratch&);
        std::vector<std::string> args;
        bool unprivileged;
        const std::string& out;
        std::string err;  // the whole of standard error
    };
    const std::string none;
    const row rows[] = {
        {"ZOK.DFT a FIFO", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("ZOK.DFT").c_str(), 0644), 0); }, {},
         false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"argument a FIFO", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("tube").c_str(), 0644), 0); },
         {"tube"}, false, no_dft, "zok_dep: tube : ouverture impossible : pas un fichier ordinaire\n"},
        {"argument a device", [](const e2e::scratch&) {}, {"/dev/zero"}, false, no_dft,
         "zok_dep: /dev/zero : ouverture impossible : pas un fichier ordinaire\n"},
        // A socket cannot even be opened: the system's reason is no device.
        {"argument a socket", [](const e2e::scratch& s) { make_socket(s.at("prise")); }, {"prise"}, false, no_dft,
         "zok_dep: prise : ouverture impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a socket", [](const e2e::scratch& s) { make_socket(s.at("ZOK.DFT")); }, {}, false, no_dft,
         "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a link to a device",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("/dev/zero", s.at("ZOK.DFT").c_str()), 0); }, {}, false,
         no_dft, "zok_dep: ZOK.DFT : ouverture impossible : pas un fichier ordinaire\n"},
        {"dangling link",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("nulle-part.dft", s.at("ZOK.DFT").c_str()), 0); }, {}, false,
         no_dft, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        // The exact spelling is the file meant, even when it leads nowhere:
        // not zok.dft read, and the link's target made.
        {"dangling link beside another spelling",
         [](const e2e::scratch& s) {
             ASSERT_EQ(::symlink("nulle-part.dft", s.at("ZOK.DFT").c_str()), 0);
             e2e::put(s.at("zok.dft"), sample);
         },
         {}, false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"link loop", [](const e2e::scratch& s) { ASSERT_EQ(::symlink("ZOK.DFT", s.at("ZOK.DFT").c_str()), 0); }, {},
         false, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : trop de niveaux de liens symboliques\n"},
        {"unreadable file",
         [](const e2e::scratch& s) {
             e2e::put(s.at("ZOK.DFT"), sample, 0);
             e2e::give_away(s.at("ZOK.DFT"));
         },
         {}, true, no_dft, "zok_dep: ZOK.DFT : ouverture impossible : acces refuse\n"},
        // What cannot be listed cannot hold another spelling either: the
        // reason is the missing name, not the refused listing.
        {"missing in a directory that cannot be listed",
         [](const e2e::scratch& s) { ASSERT_EQ(::chmod(s.work().c_str(), 0711), 0); }, {}, true, no_dft,
         "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\n"},
        {"name too long", [](const e2e::scratch&) {}, {std::string(300, 'n')}, false, no_dft,
         "zok_dep: " + std::string(300, 'n') + " : ouverture impossible : nom trop long\n"},
        {"through a file taken for a directory", [](const e2e::scratch& s) { e2e::put(s.at("fichier"), sample); },
         {"fichier/ZOK.DFT"}, false, no_dft, "zok_dep: fichier/ZOK.DFT : ouverture impossible : pas un repertoire\n"},

        // Read from the argument, refused at the replacement.
        // A device of its own where the harness may make one: a launcher
        // that wrongly replaced it must not take the system's /dev/null.
        {"ZOK.DFT a link to a device, written",
         [](const e2e::scratch& s) {
             const std::string device = ::mknod(s.at("nul").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                                            ? "nul"
                                            : "/dev/null";
             ASSERT_EQ(::symlink(device.c_str(), s.at("ZOK.DFT").c_str()), 0);
         },
         {"autre.dft"}, false, none, "zok_dep: ZOK.DFT -> <link> : remplacement impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a FIFO, written", [](const e2e::scratch& s) { ASSERT_EQ(::mkfifo(s.at("ZOK.DFT").c_str(), 0644), 0); },
         {"autre.dft"}, false, none, "zok_dep: ZOK.DFT : remplacement impossible : pas un fichier ordinaire\n"},
        {"ZOK.DFT a link loop, written",
         [](const e2e::scratch& s) { ASSERT_EQ(::symlink("ZOK.DFT", s.at("ZOK.DFT").c_str()), 0); }, {"autre.dft"},
         false, none, "zok_dep: ZOK.DFT -> ZOK.DFT : ouverture impossible : trop de niveaux de liens symboliques\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("autre.dft"), sample);
        c.prepare(s);
        // "<link>" stands for what ZOK.DFT links to.
        std::string err = c.err;
        if (const std::size_t at = err.find("<link>"); at != std::string::npos) {
            char link[64];
            const ssize_t n = ::readlink(s.at("ZOK.DFT").c_str(), link, sizeof link);
            err.replace(at, 6, std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        const std::vector<std::string> listed = entries(s.work());
        e2e::options o;
        o.args = c.args;
        o.unprivileged = c.unprivileged;
        const e2e::outcome r = e2e::run(s, o);
        ASSERT_EQ(::chmod(s.work().c_str(), 0755), 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(entries(s.work()), listed);
        EXPECT_EQ(slurp(s.at("autre.dft")), sample);
    }
}

TEST(FileKinds, StrangeContentPassesThrough)
{
    // Just more than the launcher writes in one go.
    std::string large = sample;
    const std::string line = "MESURE 0042 STATION 17 TEMPERATURE 12.5 PRESSION 1013.2 HUMIDITE 81 VENT 5\r\n";
    while (large.size() <= zok::text_buffer_size)
        large += line;
    struct row { const char* name; std::string content; };
    const row rows[] = {
        {"more than one buffer", large},
        {"NUL bytes", std::string("STATION\0MERIDIEN  19961014.081503\r\nC:\\\0ZOK\r\n3\r\n4\r\n5\r\nPAYS\0 FR X 4\r\n7\0\r\n", 67)},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        e2e::put(s.at("ZOK.DFT"), c.content);
        const e2e::outcome r = e2e::run(s);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string now = slurp(s.at("ZOK.DFT"));
        EXPECT_EQ(now.size(), c.content.size());
        EXPECT_TRUE(after_line1(now) == after_line1(c.content));
        EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "zok.EXE"}));
    }
}

// Some file systems report a size that is not the content (/proc reports
// none): the file is read to its end.
TEST(FileKinds, FileWhoseSizeIsNotItsContentIsReadToItsEnd)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::options o;
    o.args = {"/proc/self/status"};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string made = slurp(s.at("ZOK.DFT"));
    EXPECT_NE(e2e::stamp_of(made), "") << made;
    EXPECT_EQ(e2e::after_line1(made).rfind("Umask:", 0), 0u) << made;
    EXPECT_NE(made.find("\r\nPid:"), std::string::npos) << made;
}

}  // namespace

// Links as they are met in a user's folders: planted by another user in a
// shared directory, leading to a directory or nowhere, or a second name of
// the file itself.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::entries;
using e2e::renewed;
using e2e::slurp;

constexpr uid_t nobody = 65534;

const std::string& sample = e2e::six_lines;

// In a directory that others may write and only owners clean, a link is
// followed only when it is the runner's or the directory's owner's: else
// one user plants ZOK.DFT -> anywhere, and another's run writes there.
TEST(Links, PlantedByOthersInASharedDirectory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of several users need root to be made";
    struct row {
        const char* name;
        mode_t dir_mode;
        uid_t link_owner, dir_owner;
        bool followed;
    };
    const row rows[] = {
        {"another user's link in a sticky shared directory", 01777, nobody, 0, false},
        {"the runner's own link there", 01777, 0, 0, true},
        {"a link of the directory's owner", 01777, nobody, nobody, true},
        {"another user's link where only owners may write", 0755, nobody, 0, true},
        {"another user's link in a shared directory that is not sticky", 0777, nobody, 0, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        e2e::scratch s;
        s.add_main_program();
        const std::string elsewhere = s.root() + "/ailleurs";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        e2e::put(s.at("site2.dft"), sample);
        ASSERT_EQ(::symlink((elsewhere + "/pris.dft").c_str(), s.at("ZOK.DFT").c_str()), 0);
        ASSERT_EQ(::lchown(s.at("ZOK.DFT").c_str(), c.link_owner, c.link_owner), 0);
        ASSERT_EQ(::chown(s.work().c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(::chmod(s.work().c_str(), c.dir_mode), 0);
        e2e::options o;
        o.args = {"site2.dft"};
        const e2e::outcome r = e2e::run(s, o);
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(e2e::renewed(slurp(elsewhere + "/pris.dft"), sample));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : ouverture impossible : lien d'un autre utilisateur dans un repertoire "
                             "partage\n");
            EXPECT_FALSE(r.main_ran);
            EXPECT_EQ(entries(elsewhere), std::vector<std::string>{});
        }
        EXPECT_EQ(e2e::temporaries(s.work()), std::vector<std::string>{});
    }
}

// A ZOK.DFT that leads to a directory is refused before anything is
// written there.
TEST(Links, ToADirectoryIsRefusedFirst)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("autre.dft"), sample);
    ASSERT_EQ(::mkdir(s.at("dossier").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("dossier", s.at("ZOK.DFT").c_str()), 0);
    e2e::options o;
    o.args = {"autre.dft"};
    const e2e::outcome r = e2e::run(s, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT -> dossier : remplacement impossible : pas un fichier ordinaire\n");
    EXPECT_EQ(entries(s.at("dossier")), std::vector<std::string>{});
    EXPECT_FALSE(r.main_ran);
}

TEST(Links, DanglingWithAnArgumentCreatesTheFileItNames)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("autre.dft"), sample);
    ASSERT_EQ(::symlink("vrai.dft", s.at("ZOK.DFT").c_str()), 0);
    e2e::options o;
    o.args = {"autre.dft"};
    EXPECT_EQ(e2e::run(s, o).status, 0);
    EXPECT_TRUE(renewed(slurp(s.at("vrai.dft")), sample));
    char link[64];
    const ssize_t n = ::readlink(s.at("ZOK.DFT").c_str(), link, sizeof link);
    EXPECT_EQ(std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0), "vrai.dft");
}

// A rewrite by rename gives ZOK.DFT a new file: another name of the old one
// keeps the old content, as after any editor's safe save.
TEST(Links, HardLinkedFileIsRewrittenUnderItsOwnNameOnly)
{
    e2e::scratch s;
    s.add_main_program();
    e2e::put(s.at("ZOK.DFT"), sample);
    ASSERT_EQ(::link(s.at("ZOK.DFT").c_str(), s.at("copie.dft").c_str()), 0);
    EXPECT_EQ(e2e::run(s).status, 0);
    EXPECT_TRUE(renewed(slurp(s.at("ZOK.DFT")), sample));
    EXPECT_EQ(slurp(s.at("copie.dft")), sample);
    EXPECT_EQ(entries(s.work()), (std::vector<std::string>{"ZOK.DFT", "copie.dft", "zok.EXE"}));
}

}  // namespace

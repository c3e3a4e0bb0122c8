#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "letter_case.hpp"

namespace {

using result = zok::spelling_search::result;

struct spelling_case {
    const char* what;
    std::string wanted;
    std::vector<std::string> names;  // the directory, in listing order
    result outcome;
    std::string found;
};

TEST(LetterCase, PicksTheFileANameStandsFor)
{
    const spelling_case cases[] = {
        {"exact spelling", "ZOK.DFT", {".", "..", "ZOK.DFT"}, result::found, "ZOK.DFT"},
        {"other spelling", "ZOK.DFT", {"autre", "zok.dft"}, result::found, "zok.dft"},
        {"a and z fold", "Autre.Dft", {"aUTRE.dFT"}, result::found, "aUTRE.dFT"},
        {"Z folds", "zok.EXE", {"ZOK.exe"}, result::found, "ZOK.exe"},
        {"exact after another", "ZOK.DFT", {"zok.dft", "ZOK.DFT"}, result::found, "ZOK.DFT"},
        {"exact before another", "ZOK.DFT", {"ZOK.DFT", "zok.dft", "Zok.Dft"}, result::found, "ZOK.DFT"},
        {"several, none exact", "ZOK.DFT", {"zok.dft", "Zok.Dft"}, result::several, ""},
        {"nothing alike", "ZOK.DFT", {"ZOK.DFU", "OK.DFT", "ZOK_DFT"}, result::none, ""},
        {"shorter name that begins it", "ZOK.DFT", {"ZOK.D", "zok.df"}, result::none, ""},
        {"longer name that begins with it", "zok.EXE", {"zok.EXE.bak", "ZOK.EXEX", "zok"}, result::none, ""},
        {"empty directory", "ZOK.DFT", {}, result::none, ""},
        {"only ASCII letters fold", "\x82T\x90.DFT", {"\xa2t\xb0.dft", "\x82t\x90.dft"}, result::found, "\x82t\x90.dft"},
        {"no letter but the same", "[1]@`{", {"{1}`@["}, result::none, ""},
    };
    for (const spelling_case& c : cases) {
        zok::spelling_search search(c.wanted);
        for (const std::string& name : c.names)
            search.see(name);
        EXPECT_EQ(search.outcome(), c.outcome) << c.what;
        if (c.outcome == result::found)
            EXPECT_EQ(search.found(), c.found) << c.what;
    }
}

}  // namespace

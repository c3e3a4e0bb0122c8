// The Windows layer's description of a file, which the replacement compares
// just before its move to tell whether another program saved ZOK.DFT since
// it was read: the file's identity filled, the same from a name as from an
// open handle, its change time moved by a rewrite that keeps the size and
// sets the last write back, its number by a replacement.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "paths.hpp"
#include "platform.hpp"

namespace {

namespace platform = zok::platform;

void put(const std::string& path, const std::string& bytes)
{
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ASSERT_TRUE(CloseHandle(h));
}

FILETIME last_write(const std::string& path)
{
    FILETIME t{};
    const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
    return t;
}

// Sets the last write back, as a copy that keeps its source's times does.
void set_last_write(const std::string& path, const FILETIME& t)
{
    const HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

struct look_result {
    platform::file_info info;
    platform::error e;
};

look_result look(const platform::folder& f, const std::string& name)
{
    look_result r;
    r.e = platform::look(f, name, r.info);
    return r;
}

bool same_change(const platform::file_info& a, const platform::file_info& b)
{
    return a.changed_s == b.changed_s && a.changed_ns == b.changed_ns;
}

class Look : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, tmp), 0u);
        dir_ = std::string(tmp) + "zok_look_" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        f_.path = dir_;
    }
    void TearDown() override
    {
        DeleteFileA((dir_ + "ZOK.DFT").c_str());
        DeleteFileA((dir_ + "autre.tmp").c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    std::string dir_;
    platform::folder f_;
};

TEST_F(Look, TellsAFileRewrittenOrReplacedFromTheOneRead)
{
    const std::string path = dir_ + "ZOK.DFT";
    put(path, std::string(zok::data::line1_only, zok::data::line1_only_size));
    const look_result first = look(f_, "ZOK.DFT");
    ASSERT_EQ(first.e, platform::ok);
    EXPECT_EQ(first.info.type, platform::file_type::regular);
    EXPECT_NE(first.info.number, 0u);
    EXPECT_EQ(first.info.size, zok::data::line1_only_size);

    // The file as the launcher read it, from its open handle, is the file
    // as looked at by name.
    platform::handle h = platform::no_handle;
    ASSERT_EQ(platform::open_read(path, h), platform::ok);
    platform::file_info opened;
    EXPECT_EQ(platform::info_of(h, opened), platform::ok);
    platform::discard(h);
    EXPECT_EQ(opened.device, first.info.device);
    EXPECT_EQ(opened.number, first.info.number);
    EXPECT_EQ(opened.size, first.info.size);
    EXPECT_TRUE(same_change(opened, first.info));

    // Looked at again, unchanged: the same in every field compared.
    const look_result again = look(f_, "ZOK.DFT");
    EXPECT_EQ(again.info.device, first.info.device);
    EXPECT_EQ(again.info.number, first.info.number);
    EXPECT_TRUE(same_change(again.info, first.info));

    // Rewritten in place, same size, its last write set back: only the
    // change time can tell.
    const FILETIME written = last_write(path);
    Sleep(30);
    put(path, "STATION MERIDIEN  20261222.093000\r\n");
    set_last_write(path, written);
    const look_result rewritten = look(f_, "ZOK.DFT");
    EXPECT_EQ(rewritten.info.number, first.info.number);
    EXPECT_EQ(rewritten.info.size, first.info.size);
    EXPECT_FALSE(same_change(rewritten.info, first.info));

    // Replaced by another file of the same size and times: another number.
    put(dir_ + "autre.tmp", "STATION MERIDIEN  20261222.094500\r\n");
    set_last_write(dir_ + "autre.tmp", written);
    ASSERT_TRUE(MoveFileExA((dir_ + "autre.tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    const look_result replaced = look(f_, "ZOK.DFT");
    EXPECT_EQ(replaced.info.device, first.info.device);
    EXPECT_NE(replaced.info.number, rewritten.info.number);
}

// Windows' own text for an error is in the system's language, English
// under Wine and on most machines: a message says the cause in French, or
// gives its number.
TEST(Words, AnErrorIsToldInFrenchOrByItsNumber)
{
    EXPECT_EQ(platform::classify(ERROR_INVALID_NAME), zok::known_error::not_found);
    EXPECT_EQ(platform::classify(ERROR_INVALID_PARAMETER), zok::known_error::other);
    EXPECT_EQ(platform::system_text(ERROR_INVALID_PARAMETER), "erreur Windows 87");
    EXPECT_EQ(platform::system_text(ERROR_NO_UNICODE_TRANSLATION), "erreur Windows 1113");
}

// Paths as Windows writes them: a drive letter and a colon alone are the
// current folder of that drive, and either slash separates.
TEST(Paths, SplitAsWindowsWritesThem)
{
    struct row {
        const char* path;
        const char* dir;
        const char* base;
        bool absolute;
    };
    const row rows[] = {
        {"C:autre.dft", "C:", "autre.dft", true},
        {"C:\\zok\\autre.dft", "C:\\zok\\", "autre.dft", true},
        {"sous/autre.dft", "sous/", "autre.dft", false},
        {"..\\sous\\autre.dft", "..\\sous\\", "autre.dft", false},
        {"autre.dft", "", "autre.dft", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const zok::place p = zok::split(r.path);
        EXPECT_EQ(p.dir, r.dir);
        EXPECT_EQ(p.base, r.base);
        EXPECT_EQ(zok::is_absolute(r.path), r.absolute);
    }
}

}  // namespace

// The Windows launcher, run for real by a Windows program: in a scratch
// directory of its own, beside a stand-in zok.EXE built for Windows.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// A path the build gave in its own terms: under Wine, the host's root is Z:.
std::wstring from_build(const char* path)
{
    std::wstring w = wide(path);
    if (!w.empty() && w[0] == L'/')
        w.insert(0, L"Z:");
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

const std::wstring launcher = from_build(ZOK_DEP_PATH);
const std::wstring stand_in = from_build(STAND_IN_PATH);

const std::string no_dft = "\r\n  Pas de fichier .dft\r\n\r\n";

const std::string sample =
    "STATION MERIDIEN  19961014.081503\r\n"
    "C:\\ZOK\\DONNEES\\\r\n"
    "C:\\ZOK\\RESULTATS\\\r\n"
    "IMPRIMANTE LPT1 \x82\x85\x87\r\n"
    "FORMAT A4 PORTRAIT 66\r\n"
    "PAYS FR FUSEAU 1 HEURE\r\n"
    "LIGNE SEPT\r\n";

std::string after_line1(const std::string& bytes) { return bytes.substr(bytes.find('\n') + 1); }

std::string read_bytes(const fs::path& p)
{
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string s;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        s.append(buf, got);
    CloseHandle(h);
    return s;
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p.string();
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ASSERT_EQ(wrote, bytes.size());
    CloseHandle(h);
}

// Seconds of a SYSTEMTIME, for comparing stamps.
std::int64_t seconds(const SYSTEMTIME& t)
{
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) /
                                     10000000);
}

// The stamp of line 1 as seconds, or -1 when line 1 holds none.
std::int64_t stamp_seconds(const std::string& bytes)
{
    const std::size_t end = bytes.find("\r\n");
    if (end != 18 + 15 || bytes[18 + 8] != '.')
        return -1;
    const std::string s = bytes.substr(18, 15);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != 8 && (s[i] < '0' || s[i] > '9'))
            return -1;
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(std::stoi(s.substr(0, 4)));
    t.wMonth = static_cast<WORD>(std::stoi(s.substr(4, 2)));
    t.wDay = static_cast<WORD>(std::stoi(s.substr(6, 2)));
    t.wHour = static_cast<WORD>(std::stoi(s.substr(9, 2)));
    t.wMinute = static_cast<WORD>(std::stoi(s.substr(11, 2)));
    t.wSecond = static_cast<WORD>(std::stoi(s.substr(13, 2)));
    return seconds(t);
}

struct outcome {
    DWORD status = 0;
    std::string out;
    std::string err;
    bool main_ran = false;
    std::string record;  // what the stand-in wrote
};

struct options {
    std::vector<std::wstring> args;
    std::vector<std::pair<std::wstring, std::wstring>> env;
    // Called once the launcher runs, before it is waited for.
    std::function<void(const PROCESS_INFORMATION&)> while_running;
    // Standard output and error handles that refuse every write.
    bool unwritable_streams = false;
};

// An argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

std::vector<wchar_t> environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& extra)
{
    std::vector<wchar_t> block;
    wchar_t* const all = GetEnvironmentStringsW();
    for (const wchar_t* p = all; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        bool replaced = false;
        for (const auto& [name, value] : extra)
            replaced = replaced || _wcsnicmp(entry.c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
        if (!replaced)
            block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    FreeEnvironmentStringsW(all);
    for (const auto& [name, value] : extra) {
        const std::wstring entry = name + L"=" + value;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    block.push_back(L'\0');
    return block;
}

// A fresh directory: `work` is where the launcher runs; its captured
// streams live beside it, never among the files it sees.
class scratch {
public:
    scratch()
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::current_path() / "scratch" /
                (std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++made_));
        remove_all(root_);
        fs::create_directories(root_ / "work");
    }
    ~scratch()
    {
        if (!testing::Test::HasFailure())
            remove_all(root_);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    fs::path work() const { return root_ / "work"; }
    fs::path at(const std::wstring& name) const { return work() / name; }
    fs::path beside(const std::wstring& name) const { return root_ / name; }

    void add_main_program(const std::wstring& name = L"zok.EXE") const
    {
        ASSERT_TRUE(CopyFileW(stand_in.c_str(), at(name).c_str(), FALSE)) << GetLastError();
    }

    // The names in the working directory, sorted, but the stand-in's record.
    std::vector<std::wstring> entries() const
    {
        std::vector<std::wstring> names;
        for (const auto& e : fs::directory_iterator(work()))
            if (e.path().filename() != L"stand_in.txt")
                names.push_back(e.path().filename().wstring());
        std::sort(names.begin(), names.end());
        return names;
    }

    outcome run(const options& o = {}) const
    {
        std::wstring command = quoted(launcher);
        for (const std::wstring& a : o.args)
            command += L" " + quoted(a);
        std::vector<wchar_t> env = environment_with(o.env);

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
        const DWORD access = o.unwritable_streams ? GENERIC_READ : GENERIC_WRITE;
        const HANDLE out = CreateFileW(beside(L"out").c_str(), access, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE err = CreateFileW(beside(L"err").c_str(), access, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        outcome r;
        // Wine has been seen to fail a start with ERROR_INTERNAL_ERROR on a
        // busy machine, once: that is the harness's start, tried again.
        BOOL started = FALSE;
        DWORD start_error = ERROR_INTERNAL_ERROR;
        for (int tries = 0; !started && start_error == ERROR_INTERNAL_ERROR && tries < 3; ++tries) {
            started = CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT, env.data(), work().c_str(), &si, &pi);
            start_error = GetLastError();
        }
        CloseHandle(in);
        CloseHandle(out);
        CloseHandle(err);
        if (!started) {
            ADD_FAILURE() << "CreateProcessW: " << start_error;
            return r;
        }
        CloseHandle(pi.hThread);
        if (o.while_running)
            o.while_running(pi);
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);
            ADD_FAILURE() << "the launcher did not end";
        }
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hProcess);
        r.out = read_bytes(beside(L"out"));
        r.err = read_bytes(beside(L"err"));
        r.record = read_bytes(at(L"stand_in.txt"));
        r.main_ran = r.record != "(missing)";
        return r;
    }

private:
    static void remove_all(const fs::path& p)
    {
        std::error_code ignored;
        if (fs::exists(p, ignored))
            for (const auto& e : fs::recursive_directory_iterator(p, ignored))
                SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(p, ignored);
    }

    fs::path root_;
    static inline int made_ = 0;
};

std::string record_field(const std::string& record, const std::string& key)
{
    const std::size_t at = record.find(key + "=");
    if (at == std::string::npos)
        return "(absent)";
    const std::size_t from = at + key.size() + 1;
    return record.substr(from, record.find('\n', from) - from);
}

bool temporary_left(const scratch& s)
{
    for (const std::wstring& n : s.entries())
        if (n.rfind(L".zok", 0) == 0)
            return true;
    return false;
}

SYSTEMTIME local_now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return t;
}

// The launcher rewrites line 1 with the local time less the offset of
// line 6, keeps every other line in text mode, and hands over to zok.EXE
// with its name alone, its environment and its standard handles, after the
// new file is in place.
TEST(Launch, StampsZokDftThenStartsTheProgram)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample + "BARE LF\nAPRES\r\n\x1a" "after Ctrl-Z\r\n");
    const std::int64_t before = seconds(local_now());
    const outcome r = s.run({{}, {{L"ZOK_PROBE", L"d\u00e9p\u00f4t \u20ac"}}, {}});
    const std::int64_t after = seconds(local_now());

    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.out, "stand-in out\r\n");
    EXPECT_EQ(r.err, "");
    const std::string now = read_bytes(s.at(L"ZOK.DFT"));
    EXPECT_EQ(now.substr(0, 18), "STATION MERIDIEN  ");
    EXPECT_EQ(after_line1(now), after_line1(sample) + "BARE LF\r\nAPRES\r\n");
    // FUSEAU 1: one hour behind the local clock of the run.
    const std::int64_t stamped = stamp_seconds(now);
    EXPECT_LE(before - 3600, stamped);
    EXPECT_LE(stamped, after - 3600);

    ASSERT_TRUE(r.main_ran);
    EXPECT_EQ(record_field(r.record, "command"), "zok.EXE");
    EXPECT_EQ(record_field(r.record, "probe"), "d\xc3\xa9p\xc3\xb4t \xe2\x82\xac");
    EXPECT_EQ(record_field(r.record, "line1"), now.substr(0, now.find('\r')));
    EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"}));
}

// What follows line 6 goes through fixed buffers, read after read.
TEST(Launch, CopiesALargeFileWhole)
{
    scratch s;
    s.add_main_program();
    std::string rest, expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "LIGNE " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 13), 'x');
        rest += line + (i % 2 == 0 ? "\n" : "\r\n");
        expected += line + "\r\n";
    }
    write_bytes(s.at(L"ZOK.DFT"), sample + rest);
    const outcome r = s.run();
    EXPECT_EQ(r.status, 0u);
    const std::string now = read_bytes(s.at(L"ZOK.DFT"));
    EXPECT_TRUE(after_line1(now) == after_line1(sample) + expected) << now.size();
}

// A Windows parent sees all 32 bits of the program's exit code.
TEST(Launch, EndsWithTheProgramsExitCode)
{
    for (const DWORD code : {0ul, 1ul, 255ul, 256ul, 0x12345678ul, 0xC0000005ul}) {
        scratch s;
        s.add_main_program();
        write_bytes(s.at(L"ZOK.DFT"), sample);
        const outcome r = s.run({{}, {{L"ZOK_STATUS", std::to_wstring(code)}}, {}});
        EXPECT_EQ(r.status, code);
        EXPECT_TRUE(r.main_ran) << code;
    }
}

// The system finds names in any letter case; the file rewritten keeps the
// spelling it had.
TEST(Launch, FindsNamesInAnyLetterCase)
{
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"zok.dft", L"ZOK.EXE"}, {L"Zok.Dft", L"zok.exe"}, {L"ZOK.DFT", L"Zok.Exe"}};
    for (const auto& [dft, program] : rows) {
        scratch s;
        s.add_main_program(program);
        write_bytes(s.at(dft), sample);
        const outcome r = s.run();
        EXPECT_EQ(r.status, 0u);
        EXPECT_TRUE(r.main_ran);
        std::vector<std::wstring> names{dft, program};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(s.entries(), names);
        const std::string now = read_bytes(s.at(dft));
        EXPECT_NE(stamp_seconds(now), -1);
        EXPECT_EQ(after_line1(now), after_line1(sample));
    }
}

// A file named by the argument is read and left alone; ZOK.DFT gets the
// result, whether it existed or not. An empty argument counts as none and
// only the first counts.
TEST(Argument, IsReadAndZokDftWritten)
{
    const std::string site = "SITE DEUX          20000101.000000\r\nA\r\nB\r\nC\r\nD\r\nPAYS FR FUSEAU 0\r\n";
    struct row {
        std::vector<std::wstring> args;
        std::wstring on_disk;  // the file the argument names, as it is spelled there
        bool zok_dft_before;
    };
    const row rows[] = {
        {{L"site2.dft"}, L"site2.dft", true},
        {{L"site2.dft"}, L"site2.dft", false},
        {{L"SITE2.DFT", L"ZOK.DFT"}, L"site2.dft", true},
        {{L"d\u00e9p\u00f4t \u20ac.dft"}, L"d\u00e9p\u00f4t \u20ac.dft", false},
        {{L"sous dossier\\site2.dft"}, L"sous dossier\\site2.dft", true},
    };
    for (const row& r : rows) {
        scratch s;
        s.add_main_program();
        fs::create_directories(s.at(r.on_disk).parent_path());
        write_bytes(s.at(r.on_disk), site);
        if (r.zok_dft_before)
            write_bytes(s.at(L"ZOK.DFT"), sample);
        const outcome o = s.run({r.args, {}, {}});
        EXPECT_EQ(o.status, 0u) << o.err;
        EXPECT_EQ(read_bytes(s.at(r.on_disk)), site);
        const std::string now = read_bytes(s.at(L"ZOK.DFT"));
        EXPECT_EQ(now.substr(0, 18), "SITE DEUX         ");
        EXPECT_EQ(after_line1(now), after_line1(site));
    }

    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    const outcome o = s.run({{L""}, {}, {}});
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")).substr(0, 18), "STATION MERIDIEN  ");
}

// No readable DFT file: the message on standard output, the file and the
// reason on standard error, status 1, nothing written and nothing started.
// A device or a pipe is refused before it is read from, which could block;
// a file another program keeps to itself is refused to the launcher.
TEST(Refusal, NoReadableDftFile)
{
    const std::wstring pipe_name = L"\\\\.\\pipe\\zok_dep_test_" + std::to_wstring(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                         nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    enum class zok_dft { none, directory, kept_to_itself };
    struct row {
        std::vector<std::wstring> args;
        zok_dft there;
        std::string err;
    };
    const std::string pipe_u8(pipe_name.begin(), pipe_name.end());
    const row rows[] = {
        {{}, zok_dft::none, "zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable\r\n"},
        {{L"absent\\site.dft"}, zok_dft::none,
         "zok_dep: absent\\site.dft : ouverture impossible : fichier ou repertoire introuvable\r\n"},
        {{}, zok_dft::directory, "zok_dep: ZOK.DFT : ouverture impossible : c'est un repertoire\r\n"},
        {{}, zok_dft::kept_to_itself, "zok_dep: ZOK.DFT : ouverture impossible : acces refuse\r\n"},
        {{L"NUL"}, zok_dft::none, "zok_dep: NUL : ouverture impossible : pas un fichier ordinaire\r\n"},
        {{pipe_name}, zok_dft::none,
         "zok_dep: " + pipe_u8 + " : ouverture impossible : pas un fichier ordinaire\r\n"},
    };
    for (const row& r : rows) {
        scratch s;
        s.add_main_program();
        HANDLE hold = INVALID_HANDLE_VALUE;
        if (r.there == zok_dft::directory)
            fs::create_directory(s.at(L"ZOK.DFT"));
        if (r.there == zok_dft::kept_to_itself) {
            write_bytes(s.at(L"ZOK.DFT"), sample);
            hold = CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        }
        const outcome o = s.run({r.args, {}, {}});
        if (hold != INVALID_HANDLE_VALUE)
            CloseHandle(hold);
        EXPECT_EQ(o.status, 1u);
        EXPECT_EQ(o.out, no_dft);
        EXPECT_EQ(o.err, r.err);
        EXPECT_FALSE(o.main_ran);
        EXPECT_EQ(s.entries().size(), r.there == zok_dft::none ? 1u : 2u);
        if (r.there == zok_dft::kept_to_itself)
            EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), sample);
    }
    CloseHandle(pipe);
}

// Refused after reading: the old file stays byte for byte, no temporary
// file is left, nothing is started.
TEST(Refusal, KeepsTheOldFile)
{
    const std::string out_of_range =
        "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU 25\r\n";
    struct row {
        const char* what;
        std::string before;
        DWORD attributes;
        bool held;
        std::string err;
    };
    const row rows[] = {
        {"offset", out_of_range, FILE_ATTRIBUTE_NORMAL, false,
         "zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)\r\n"},
        {"read-only", sample, FILE_ATTRIBUTE_READONLY, false,
         "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n"},
        {"read-only hidden", sample, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false,
         "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n"},
        // Held throughout by a program that shares only reading.
        {"held", sample, FILE_ATTRIBUTE_NORMAL, true, "zok_dep: ZOK.DFT : renommage impossible : acces refuse\r\n"},
    };
    for (const row& r : rows) {
        scratch s;
        s.add_main_program();
        write_bytes(s.at(L"ZOK.DFT"), r.before);
        SetFileAttributesW(s.at(L"ZOK.DFT").c_str(), r.attributes);
        HANDLE hold = INVALID_HANDLE_VALUE;
        if (r.held) {
            hold = CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        }
        const outcome o = s.run();
        if (hold != INVALID_HANDLE_VALUE)
            CloseHandle(hold);
        EXPECT_EQ(o.status, 1u) << r.what;
        EXPECT_EQ(o.out, "") << r.what;
        EXPECT_EQ(o.err, r.err) << r.what;
        EXPECT_FALSE(o.main_ran) << r.what;
        EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), r.before) << r.what;
        const DWORD now = GetFileAttributesW(s.at(L"ZOK.DFT").c_str());
        EXPECT_EQ(now & ~FILE_ATTRIBUTE_ARCHIVE, r.attributes & ~FILE_ATTRIBUTE_NORMAL) << r.what;
        EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"})) << r.what;
    }
}

// A temporary file the launcher cannot remove after a refusal is named, so
// that the user can. Here another program holds both files: ZOK.DFT from
// the start, the temporary file as soon as the launcher lets go of it.
TEST(Refusal, NamesATemporaryFileItCannotRemove)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    const HANDLE hold =
        CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    HANDLE hold_temporary = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    const outcome r = s.run({{}, {}, [&](const PROCESS_INFORMATION& pi) {
                                 while (hold_temporary == INVALID_HANDLE_VALUE &&
                                        WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT) {
                                     for (const std::wstring& name : s.entries()) {
                                         if (name.rfind(L".zok", 0) != 0)
                                             continue;
                                         temporary = name;
                                         hold_temporary = CreateFileW(s.at(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                                      nullptr, OPEN_EXISTING, 0, nullptr);
                                     }
                                 }
                             }});
    CloseHandle(hold);
    ASSERT_NE(hold_temporary, INVALID_HANDLE_VALUE);
    CloseHandle(hold_temporary);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.err, "zok_dep: ZOK.DFT : renommage impossible : acces refuse\r\nzok_dep: " +
                         std::string(temporary.begin(), temporary.end()) +
                         " : suppression du fichier temporaire impossible : acces refuse\r\n");
    EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), sample);
    EXPECT_TRUE(fs::exists(s.at(temporary)));
    EXPECT_FALSE(r.main_ran);
}

// A hold that ends within about a second, as a virus scanner's does, is
// waited out. It is let go once the launcher has its new file ready.
TEST(Replace, WaitsOutABriefHold)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    HANDLE hold =
        CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    bool saw_temporary = false;
    const outcome r = s.run({{}, {}, [&](const PROCESS_INFORMATION& pi) {
                                 while (!saw_temporary && WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT)
                                     saw_temporary = temporary_left(s);
                                 Sleep(200);
                                 CloseHandle(hold);
                             }});
    EXPECT_TRUE(saw_temporary);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string now = read_bytes(s.at(L"ZOK.DFT"));
    EXPECT_NE(stamp_seconds(now), -1);
    EXPECT_EQ(after_line1(now), after_line1(sample));
    EXPECT_FALSE(temporary_left(s));
}

// Hidden and system carry over to the new file; a plain file stays plain.
TEST(Replace, KeepsTheFilesAttributes)
{
    constexpr DWORD watched = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const DWORD attributes :
         {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_HIDDEN},
          DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE}}) {
        scratch s;
        s.add_main_program();
        write_bytes(s.at(L"ZOK.DFT"), sample);
        ASSERT_TRUE(SetFileAttributesW(s.at(L"ZOK.DFT").c_str(), attributes));
        const outcome r = s.run();
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_NE(stamp_seconds(read_bytes(s.at(L"ZOK.DFT"))), -1);
        EXPECT_EQ(GetFileAttributesW(s.at(L"ZOK.DFT").c_str()) & watched, attributes & watched) << attributes;
    }
}

// Standard streams that take nothing change nothing else: the refusal keeps
// its status, and a run its file and its program.
TEST(Launch, StreamsThatTakeNothingChangeNothing)
{
    scratch s;
    s.add_main_program();
    const outcome refused = s.run({{}, {}, {}, true});
    EXPECT_EQ(refused.status, 1u);
    EXPECT_FALSE(refused.main_ran);
    write_bytes(s.at(L"ZOK.DFT"), sample);
    const outcome r = s.run({{}, {{L"ZOK_STATUS", L"5"}}, {}, true});
    EXPECT_EQ(r.status, 5u);
    EXPECT_TRUE(r.main_ran);
    EXPECT_NE(stamp_seconds(read_bytes(s.at(L"ZOK.DFT"))), -1);
}

// ZOK.DFT rewritten, then no program to start: 255, and nothing said.
TEST(Refusal, NoProgramMeans255)
{
    for (const bool text_as_program : {false, true}) {
        scratch s;
        write_bytes(s.at(L"ZOK.DFT"), sample);
        if (text_as_program)
            write_bytes(s.at(L"zok.EXE"), "@echo off\r\n");
        const outcome r = s.run();
        EXPECT_EQ(r.status, 255u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string now = read_bytes(s.at(L"ZOK.DFT"));
        EXPECT_NE(stamp_seconds(now), -1);
        EXPECT_EQ(after_line1(now), after_line1(sample));
    }
}

// The process a stand-in wrote the id of to `pid_file`, once it has, or
// null when `launcher` ends first.
HANDLE process_in(const fs::path& pid_file, HANDLE launcher)
{
    std::string pid;
    while ((pid = read_bytes(pid_file)) == "(missing)" || pid.empty()) {
        if (WaitForSingleObject(launcher, 10) != WAIT_TIMEOUT)
            return nullptr;
    }
    return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid)));
}

// Where the two are one process, killing the launcher ends the program and
// not what the program started: here the program runs beside it, and goes
// with it alone.
TEST(Launch, KillingTheLauncherEndsTheProgram)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    const fs::path program_pid = s.beside(L"program.pid");
    const fs::path child_pid = s.beside(L"child.pid");
    DWORD program_ended = WAIT_FAILED;
    DWORD child_ended = WAIT_FAILED;
    const std::vector<std::pair<std::wstring, std::wstring>> env = {{L"ZOK_HANG", program_pid.wstring()},
                                                                    {L"ZOK_SPAWN", child_pid.wstring()}};
    const outcome r = s.run({{}, env, [&](const PROCESS_INFORMATION& pi) {
                                 const HANDLE child = process_in(child_pid, pi.hProcess);
                                 const HANDLE program = process_in(program_pid, pi.hProcess);
                                 ASSERT_NE(program, nullptr);
                                 ASSERT_NE(child, nullptr);
                                 TerminateProcess(pi.hProcess, 77);
                                 program_ended = WaitForSingleObject(program, 20000);
                                 child_ended = WaitForSingleObject(child, 0);
                                 TerminateProcess(program, 1);
                                 TerminateProcess(child, 1);
                                 CloseHandle(program);
                                 CloseHandle(child);
                             }});
    EXPECT_EQ(r.status, 77u);
    EXPECT_EQ(program_ended, WAIT_OBJECT_0);
    EXPECT_EQ(child_ended, static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace

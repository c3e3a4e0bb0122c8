// The Windows launcher, run for real by a Windows program: in a scratch
// directory of its own, beside a stand-in zok.EXE built for Windows. The
// cases every system shares come from launch_cases.hpp, run as its header
// says a harness runs them; then what only Windows can set up.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checker.hpp"
#include "fixtures.hpp"
#include "launch_cases.hpp"
#include "wine_text.hpp"

namespace fs = std::filesystem;

namespace {

using zok_windows_test::wide;
using zok_windows_test::narrow;
using zok_windows_test::from_build;

using launch_cases::after_line1;
using launch_cases::renewed;
using launch_cases::stamp_of;
using launch_cases::str;

const std::wstring launcher = from_build(ZOK_DEP_PATH);
const std::wstring stand_in = from_build(STAND_IN_PATH);

// Seven lines, bytes of code page 850, an hour's offset.
const std::string sample(zok::data::cp850_offset_1, zok::data::cp850_offset_1_size);

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string read_bytes(const fs::path& p)
{
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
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

bool present(const fs::path& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// What tells one file from another and a change from none: the system's
// number of the file, its last write and its attributes.
struct identity {
    bool found = false;
    std::uint64_t volume = 0, index = 0, written = 0;
    DWORD attributes = 0;
    bool operator==(const identity& o) const
    {
        return found == o.found && volume == o.volume && index == o.index && written == o.written &&
               attributes == o.attributes;
    }
};

identity identity_of(const fs::path& p)
{
    identity id;
    const HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION got{};
    if (h == INVALID_HANDLE_VALUE)
        return id;
    if (GetFileInformationByHandle(h, &got)) {
        id.found = true;
        id.volume = got.dwVolumeSerialNumber;
        id.index = static_cast<std::uint64_t>(got.nFileIndexHigh) << 32 | got.nFileIndexLow;
        id.written = static_cast<std::uint64_t>(got.ftLastWriteTime.dwHighDateTime) << 32 |
                     got.ftLastWriteTime.dwLowDateTime;
        id.attributes = got.dwFileAttributes;
    }
    CloseHandle(h);
    return id;
}

std::ostream& operator<<(std::ostream& os, const identity& id)
{
    return os << (id.found ? "" : "(none) ") << "volume " << id.volume << " index " << id.index << " written "
              << id.written << " attributes " << id.attributes;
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
    const std::string s = stamp_of(bytes);
    if (s.empty())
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
    DWORD pid = 0;  // the launcher's
    std::string out;
    std::string err;
    bool main_ran = false;
    std::map<std::string, std::string> record;  // what the stand-in received

    std::string field(const std::string& key) const
    {
        const auto found = record.find(key);
        return found == record.end() ? "(absent)" : found->second;
    }
};

using environment = std::vector<std::pair<std::wstring, std::wstring>>;

struct options {
    std::vector<std::wstring> args;
    environment env;  // over the defaults
    // Called once the launcher runs, before it is waited for.
    std::function<void(const PROCESS_INFORMATION&)> while_running;
    // Standard output and error handles that refuse every write.
    bool unwritable_streams = false;
    // Standard output and error one handle, as to a console: all of it is
    // in `out`, in the order it was written.
    bool joined = false;
    // An inheritable handle the launcher gets besides the standard ones.
    HANDLE passed = nullptr;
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

std::vector<wchar_t> environment_with(const environment& extra)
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

// The stand-in's record: key=value lines.
std::map<std::string, std::string> parse_record(const std::string& bytes)
{
    std::map<std::string, std::string> record;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return record;
}

// A process started by a harness, or null after a failure it reported.
// Wine has been seen to fail a start with ERROR_INTERNAL_ERROR on a busy
// machine, once: that is the harness's start, tried again.
bool start_process(const std::wstring& program, std::wstring command, std::vector<wchar_t>& env, const fs::path& dir,
                   STARTUPINFOW& si, DWORD flags, PROCESS_INFORMATION& pi)
{
    BOOL started = FALSE;
    DWORD start_error = ERROR_INTERNAL_ERROR;
    for (int tries = 0; !started && start_error == ERROR_INTERNAL_ERROR && tries < 3; ++tries) {
        started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 flags | CREATE_UNICODE_ENVIRONMENT, env.data(), dir.c_str(), &si, &pi);
        start_error = GetLastError();
    }
    if (!started)
        ADD_FAILURE() << "CreateProcessW: " << start_error;
    return started != FALSE;
}

// A fresh directory: `work` is where the launcher runs; its captured
// streams and the stand-in's record live beside it, never among the files
// it sees.
class scratch {
public:
    scratch()
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++made_);
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = fs::current_path() / "scratch" / name;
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

    // The names in the working directory, sorted.
    std::vector<std::wstring> entries() const
    {
        std::vector<std::wstring> names;
        for (const auto& e : fs::directory_iterator(work()))
            names.push_back(e.path().filename().wstring());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The environment of a run: the stand-in's record beside the working
    // directory, then `extra` over it.
    std::vector<wchar_t> env_of(const environment& extra) const
    {
        environment all{{L"ZOK_RECORD", beside(L"record").wstring()}};
        for (const auto& e : extra) {
            const auto same = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d.first == e.first; });
            if (same != all.end())
                *same = e;
            else
                all.push_back(e);
        }
        return environment_with(all);
    }

    outcome run(const options& o = {}) const
    {
        std::wstring command = quoted(launcher);
        for (const std::wstring& a : o.args)
            command += L" " + quoted(a);
        std::vector<wchar_t> env = env_of(o.env);
        DeleteFileW(beside(L"record").c_str());

        // The harness's own standard handles are not the launcher's to inherit.
        for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
            SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
        const DWORD access = o.unwritable_streams ? GENERIC_READ : GENERIC_WRITE;
        const HANDLE out = CreateFileW(beside(L"out").c_str(), access, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE err = o.joined ? out
                                    : CreateFileW(beside(L"err").c_str(), access, share, &inherit, CREATE_ALWAYS, 0,
                                                  nullptr);
        if (o.joined)
            DeleteFileW(beside(L"err").c_str());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        outcome r;
        if (o.passed != nullptr)
            SetHandleInformation(o.passed, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        const bool started = start_process(launcher, command, env, work(), si, 0, pi);
        if (o.passed != nullptr)
            SetHandleInformation(o.passed, HANDLE_FLAG_INHERIT, 0);
        CloseHandle(in);
        CloseHandle(out);
        if (!o.joined)
            CloseHandle(err);
        if (!started)
            return r;
        CloseHandle(pi.hThread);
        r.pid = pi.dwProcessId;
        if (o.while_running)
            o.while_running(pi);
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);
            ADD_FAILURE() << "the launcher did not end";
        }
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hProcess);
        r.out = read_bytes(beside(L"out"));
        r.err = o.joined ? "" : read_bytes(beside(L"err"));
        const std::string record = read_bytes(beside(L"record"));
        r.main_ran = record != "(missing)";
        if (r.main_ran)
            r.record = parse_record(record);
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

// --- The cases every system shares.

// A row's path, "/" between its components, as this system writes it.
std::wstring path_of(const char* name)
{
    std::wstring w = wide(name);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

// Whether two names are the same without regard to letter case, as the
// system compares them.
bool same_name(const std::string& a, const std::string& b)
{
    const std::wstring x = wide(a), y = wide(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

// A row laid out in a scratch directory of its own, run as the table says.
class windows_harness : public launch_cases::harness {
public:
    windows_harness() { line_end = "\r\n"; }

    void set_up(const launch_cases::launch_case& c, bool joined) override;
    launch_cases::observed run(const launch_cases::launch_case& c, bool joined) override;

    std::optional<std::string> bytes(const std::string& name) override
    {
        const fs::path path = s_->at(path_of(name.c_str()));
        return present(path) ? std::optional<std::string>(read_bytes(path)) : std::nullopt;
    }

    std::string identity(const std::string& name) override
    {
        std::ostringstream id;
        id << identity_of(s_->at(path_of(name.c_str())));
        return id.str();
    }

    std::vector<std::string> names() override
    {
        std::vector<std::string> names;
        for (const std::wstring& n : s_->entries())
            names.push_back(narrow(n));
        return names;
    }

    // The launcher leaves letter case to the system here: the name it
    // starts the program under is the one it was asked for.
    std::string arg0_fault(const launch_cases::launch_case& c, const std::string& arg0) const override
    {
        return same_name(arg0, c.main) ? std::string() : "arg0 is \"" + arg0 + "\", not \"" + c.main + "\"";
    }

private:
    std::unique_ptr<scratch> s_;
};

void windows_harness::set_up(const launch_cases::launch_case& c, bool)
{
    s_ = std::make_unique<scratch>();
    for (const launch_cases::entry& e : c.files) {
        if (e.name == nullptr)
            break;
        // A read-only folder means nothing here: such rows are POSIX's.
        if (std::string(e.name) == ".")
            continue;
        const fs::path path = s_->at(path_of(e.name));
        fs::create_directories(path.parent_path());
        if (e.is_folder) {
            EXPECT_TRUE(fs::create_directory(path)) << e.name;
            continue;
        }
        write_bytes(path, str(e.content));
        DWORD attributes = 0;
        if ((e.attributes & launch_cases::read_only) != 0)
            attributes |= FILE_ATTRIBUTE_READONLY;
        if ((e.attributes & launch_cases::hidden) != 0)
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (attributes != 0) {
            EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << e.name;
        }
    }
    if (c.main != nullptr)
        s_->add_main_program(wide(c.main));
}

launch_cases::observed windows_harness::run(const launch_cases::launch_case& c, bool joined)
{
    options o;
    for (const char* a : c.args) {
        if (a == nullptr)
            break;
        o.args.push_back(wide(a));
    }
    o.env = {{L"ZOK_STATUS", std::to_wstring(c.main_status)}};
    o.joined = joined;
    const outcome r = s_->run(o);
    // The status is all 32 bits, read as the int a row gives.
    return {std::to_string(static_cast<int>(r.status)), r.out, r.err, r.pid, r.main_ran, r.record};
}

ZOK_SHARED_ROWS(windows_harness, launch_cases::windows);

// --- What only Windows can set up or show.

// The program gets only its name as argument, the launcher's environment
// (letters past ASCII too) and standard handles, and any inheritable handle
// the launcher inherited, but none of the launcher's own; the stamp is the
// local time of the run less the offset of line 6; text mode on reading.
TEST(Launch, ProgramGetsItsNameTheEnvironmentAndTheHandles)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample + "BARE LF\nAPRES\r\n\x1a" "after Ctrl-Z\r\n");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, FALSE};
    const HANDLE passed = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(passed, nullptr);
    options o;
    o.env = {{L"ZOK_PROBE", L"d\u00e9p\u00f4t \u20ac"}, {L"ZOK_SAY", L"stand-in"}};
    o.passed = passed;
    const std::int64_t before = seconds(local_now());
    const outcome r = s.run(o);
    const std::int64_t after = seconds(local_now());
    CloseHandle(passed);

    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.out, "stand-in\r\n");
    EXPECT_EQ(r.err, "stand-in\r\n");
    const std::string now = read_bytes(s.at(L"ZOK.DFT"));
    EXPECT_EQ(now.substr(0, 18), "STATION MERIDIEN  ");
    EXPECT_EQ(after_line1(now), after_line1(sample) + "BARE LF\r\nAPRES\r\n");
    // FUSEAU 1: one hour behind the local clock of the run.
    const std::int64_t stamped = stamp_seconds(now);
    EXPECT_LE(before - 3600, stamped);
    EXPECT_LE(stamped, after - 3600);

    ASSERT_TRUE(r.main_ran);
    EXPECT_EQ(r.field("argc"), "1");
    EXPECT_EQ(r.field("arg0"), "zok.EXE");
    EXPECT_EQ(r.field("command"), "zok.EXE");
    EXPECT_EQ(r.field("probe"), "d\xc3\xa9p\xc3\xb4t \xe2\x82\xac");
    EXPECT_EQ(r.field("line1"), now.substr(0, now.find('\r')));
    EXPECT_EQ(r.field("fds"), "0,1,2," + std::to_string(reinterpret_cast<std::uintptr_t>(passed)));
    EXPECT_NE(r.field("pid"), std::to_string(r.pid));  // beside the launcher, not in its place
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
        options o;
        o.env = {{L"ZOK_STATUS", std::to_wstring(code)}};
        const outcome r = s.run(o);
        EXPECT_EQ(r.status, code);
        EXPECT_TRUE(r.main_ran) << code;
    }
}

// A file another program keeps to itself is refused to the launcher; a
// pipe is refused before it is read from, which could block, and so is a
// console device, which opens only where there is a console (the launcher
// runs here without one). The message on standard output, the file and the
// reason on standard error, status 1, nothing written and nothing started.
TEST(Refusal, NoReadableDftFile)
{
    const std::wstring pipe_name = L"\\\\.\\pipe\\zok_dep_test_" + std::to_wstring(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                         nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct row {
        std::vector<std::wstring> args;
        bool kept_to_itself;
        std::string err;
    };
    const row rows[] = {
        {{}, true, "zok_dep: ZOK.DFT : ouverture impossible : acces refuse\r\n"},
        {{pipe_name}, false,
         "zok_dep: " + narrow(pipe_name) + " : ouverture impossible : pas un fichier ordinaire\r\n"},
        {{L"CON"}, false, "zok_dep: CON : ouverture impossible : pas un fichier ordinaire\r\n"},
        {{L"con.txt"}, false, "zok_dep: con.txt : ouverture impossible : pas un fichier ordinaire\r\n"},
        {{L"CONIN$"}, false, "zok_dep: CONIN$ : ouverture impossible : pas un fichier ordinaire\r\n"},
        {{L"CONOUT$"}, false, "zok_dep: CONOUT$ : ouverture impossible : pas un fichier ordinaire\r\n"},
    };
    for (const row& r : rows) {
        scratch s;
        s.add_main_program();
        HANDLE hold = INVALID_HANDLE_VALUE;
        if (r.kept_to_itself) {
            write_bytes(s.at(L"ZOK.DFT"), sample);
            hold = CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        }
        options o;
        o.args = r.args;
        const outcome out = s.run(o);
        if (hold != INVALID_HANDLE_VALUE)
            CloseHandle(hold);
        EXPECT_EQ(out.status, 1u);
        EXPECT_EQ(out.out, "\r\n  Pas de fichier .dft\r\n\r\n");
        EXPECT_EQ(out.err, r.err);
        EXPECT_FALSE(out.main_ran);
        EXPECT_EQ(s.entries().size(), r.kept_to_itself ? 2u : 1u);
        if (r.kept_to_itself) {
            EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), sample);
        }
    }
    CloseHandle(pipe);
}

// Held throughout by a program that shares only reading: refused after
// about a second, the old file byte for byte, nothing started. The
// temporary file is removed; where it cannot be, it is named, so that the
// user can remove it: here the other program holds the temporary file too,
// as soon as the launcher lets go of it.
TEST(Refusal, KeepsAFileHeldThroughout)
{
    struct row {
        const char* name;
        bool temporary_held;
        std::string err;  // "<tmp>" stands for the temporary file's name
    };
    const row rows[] = {
        {"ZOK.DFT held", false, "zok_dep: ZOK.DFT : renommage impossible : acces refuse\r\n"},
        {"ZOK.DFT and the temporary file held", true,
         "zok_dep: ZOK.DFT : renommage impossible : acces refuse\r\n"
         "zok_dep: <tmp> : suppression du fichier temporaire impossible : acces refuse\r\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        scratch s;
        s.add_main_program();
        write_bytes(s.at(L"ZOK.DFT"), sample);
        const HANDLE hold =
            CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        const identity was = identity_of(s.at(L"ZOK.DFT"));
        HANDLE hold_temporary = INVALID_HANDLE_VALUE;
        std::wstring temporary;
        options o;
        if (c.temporary_held) {
            o.while_running = [&](const PROCESS_INFORMATION& pi) {
                while (hold_temporary == INVALID_HANDLE_VALUE && WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT) {
                    for (const std::wstring& name : s.entries()) {
                        if (name.rfind(L".zok", 0) != 0)
                            continue;
                        temporary = name;
                        hold_temporary = CreateFileW(s.at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                     OPEN_EXISTING, 0, nullptr);
                    }
                }
            };
        }
        const outcome r = s.run(o);
        CloseHandle(hold);
        std::vector<std::wstring> left = {L"ZOK.DFT", L"zok.EXE"};
        std::string err = c.err;
        if (c.temporary_held) {
            ASSERT_NE(hold_temporary, INVALID_HANDLE_VALUE);
            CloseHandle(hold_temporary);
            err.replace(err.find("<tmp>"), 5, narrow(temporary));
            left.push_back(temporary);
            std::sort(left.begin(), left.end());
        }
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(r.main_ran);
        EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), sample);
        EXPECT_EQ(identity_of(s.at(L"ZOK.DFT")), was);
        EXPECT_EQ(s.entries(), left);
    }
}

// A hold that ends within about a second is waited out: a virus scanner's,
// which shares only reading, or another launcher's or the main program's
// read, which shares everything. It is let go 300 ms after the launcher has
// its new file ready.
TEST(Replace, WaitsOutABriefHold)
{
    for (const DWORD sharing : {DWORD{FILE_SHARE_READ}, share_all}) {
        SCOPED_TRACE(sharing == share_all ? "a reader that shares everything" : "a reader that shares only reading");
        scratch s;
        s.add_main_program();
        write_bytes(s.at(L"ZOK.DFT"), sample);
        HANDLE hold =
            CreateFileW(s.at(L"ZOK.DFT").c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        bool saw_temporary = false;
        options o;
        o.while_running = [&](const PROCESS_INFORMATION& pi) {
            while (!saw_temporary && WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT)
                saw_temporary = temporary_left(s);
            Sleep(300);
            CloseHandle(hold);
        };
        const outcome r = s.run(o);
        EXPECT_TRUE(saw_temporary);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.main_ran);
        EXPECT_TRUE(renewed(read_bytes(s.at(L"ZOK.DFT")), sample));
        EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"}));
    }
}

// A command of the host, run in `dir` by its shell: Wine starts it without
// a process to wait for, so it tells its status through a file there. -1
// when it told none within ten seconds.
int host_command(const fs::path& dir, const std::wstring& command)
{
    const fs::path told = dir / L"host_status";
    DeleteFileW(told.c_str());
    std::wstring line = L"sh -c \"" + command + L"; echo $? >host_status\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int waited = 0; waited < 10000; waited += 20) {
        const std::string status = read_bytes(told);
        if (status != "(missing)" && !status.empty() && status.back() == '\n') {
            DeleteFileW(told.c_str());
            return std::stoi(status);
        }
        Sleep(20);
    }
    return -1;
}

// The working directory made immutable on the host for as long as this
// lives: no name can be made, removed or renamed in it, and its files can
// still be written. Wine runs as root here, whom no permission bit stops.
class immutable_folder {
public:
    explicit immutable_folder(const scratch& s)
        : root_(s.beside(L"")), made_(host_command(root_, L"chattr +i work") == 0)
    {
    }
    ~immutable_folder()
    {
        if (made_)
            EXPECT_EQ(host_command(root_, L"chattr -i work"), 0);
    }
    immutable_folder(const immutable_folder&) = delete;
    immutable_folder& operator=(const immutable_folder&) = delete;
    bool made() const { return made_; }

private:
    fs::path root_;
    bool made_;
};

// Starts `count` launchers in the working directory, all at once, and
// waits for them: each one's status (99 when it did not end) and its
// standard error.
std::vector<std::pair<DWORD, std::string>> run_together(const scratch& s, int count)
{
    // No record: the programs would all write the same one.
    std::vector<wchar_t> env = s.env_of({{L"ZOK_RECORD", L""}, {L"ZOK_STATUS", L"7"}});
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::vector<PROCESS_INFORMATION> launched;
    for (int i = 0; i < count; ++i) {
        const std::wstring err = s.beside(L"err" + std::to_wstring(i)).wstring();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = CreateFileW(L"NUL", GENERIC_READ, share_all, &inherit, OPEN_EXISTING, 0, nullptr);
        si.hStdOutput = CreateFileW(L"NUL", GENERIC_WRITE, share_all, &inherit, OPEN_EXISTING, 0, nullptr);
        si.hStdError = CreateFileW(err.c_str(), GENERIC_WRITE, share_all, &inherit, CREATE_ALWAYS, 0, nullptr);
        PROCESS_INFORMATION pi{};
        const bool started = start_process(launcher, quoted(launcher), env, s.work(), si, CREATE_SUSPENDED, pi);
        for (const HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
            CloseHandle(h);
        if (started)
            launched.push_back(pi);
    }
    // All go at once.
    for (const PROCESS_INFORMATION& pi : launched)
        ResumeThread(pi.hThread);
    std::vector<std::pair<DWORD, std::string>> ends;
    for (std::size_t i = 0; i < launched.size(); ++i) {
        const PROCESS_INFORMATION& pi = launched[i];
        DWORD status = 99;
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 99);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        ends.emplace_back(status, read_bytes(s.beside(L"err" + std::to_wstring(i))));
    }
    return ends;
}

// Rounds of `count` launchers started at once on the scratch's ZOK.DFT:
// each one reads it while the others replace it, and in every round every
// one starts the main program and says nothing, and one complete file is
// left, renewed, with nothing else beside it.
void all_go_on(const scratch& s, int count)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::pair<DWORD, std::string>> ends = run_together(s, count);
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < ends.size(); ++i) {
            EXPECT_EQ(ends[i].first, 7u) << "launcher " << i << ": " << ends[i].second;
            EXPECT_EQ(ends[i].second, "") << "launcher " << i;
        }
        const std::string now = read_bytes(s.at(L"ZOK.DFT"));
        EXPECT_TRUE(renewed(now, sample)) << now;
        EXPECT_EQ(now.size(), sample.size());
        EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"}));
    }
}

// Each replaces the file by a rename.
TEST(Replace, LaunchersStartedTogetherAllGoOn)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    all_go_on(s, 30);
}

// No file can be made beside ZOK.DFT: each rewrites it in place.
TEST(Replace, LaunchersStartedTogetherInPlaceAllGoOn)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    const immutable_folder fixed(s);
    if (!fixed.made())
        GTEST_SKIP() << "the host cannot make a folder immutable here (chattr +i, as root)";
    all_go_on(s, 15);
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
    options o;
    o.unwritable_streams = true;
    const outcome refused = s.run(o);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_FALSE(refused.main_ran);
    write_bytes(s.at(L"ZOK.DFT"), sample);
    o.env = {{L"ZOK_STATUS", L"5"}};
    const outcome r = s.run(o);
    EXPECT_EQ(r.status, 5u);
    EXPECT_TRUE(r.main_ran);
    EXPECT_NE(stamp_seconds(read_bytes(s.at(L"ZOK.DFT"))), -1);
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
    options o;
    o.env = {{L"ZOK_HANG", program_pid.wstring()}, {L"ZOK_SPAWN", child_pid.wstring()}};
    o.while_running = [&](const PROCESS_INFORMATION& pi) {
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
    };
    const outcome r = s.run(o);
    EXPECT_EQ(r.status, 77u);
    EXPECT_EQ(program_ended, WAIT_OBJECT_0);
    EXPECT_EQ(child_ended, static_cast<DWORD>(WAIT_TIMEOUT));
}

// --- Turns: launchers started one while another is in its turn, or while
// another's zok.EXE runs.

// A launcher started in `dir`, the working directory as some spelling names
// it, with `args`, the stand-in's record left out and `extra` over the
// scratch's environment, not waited for; its standard error to `err`
// beside the working directory.
PROCESS_INFORMATION start_in(const scratch& s, const fs::path& dir, const std::wstring& err,
                             const environment& extra = {}, const std::wstring& args = L"", DWORD flags = 0)
{
    environment env = {{L"ZOK_RECORD", L""}, {L"ZOK_STATUS", L"7"}};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<wchar_t> block = s.env_of(env);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = CreateFileW(L"NUL", GENERIC_READ, share_all, &inherit, OPEN_EXISTING, 0, nullptr);
    si.hStdOutput = CreateFileW(L"NUL", GENERIC_WRITE, share_all, &inherit, OPEN_EXISTING, 0, nullptr);
    si.hStdError = CreateFileW(s.beside(err).c_str(), GENERIC_WRITE, share_all, &inherit, CREATE_ALWAYS, 0, nullptr);
    PROCESS_INFORMATION pi{};
    const std::wstring command = quoted(launcher) + (args.empty() ? L"" : L" " + args);
    if (!start_process(launcher, command, block, dir, si, flags, pi))
        pi = {};
    for (const HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        CloseHandle(h);
    return pi;
}

// How many launchers' temporary files the working directory holds now.
int temporaries_in(const scratch& s)
{
    int n = 0;
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((s.work() / L".zok*.tmp").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++n;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return n;
}

// Stops the launcher `pi` in its turn: once its temporary file is there,
// before it has moved it into place. False when it was not caught so.
bool stopped_in_its_turn(const scratch& s, const PROCESS_INFORMATION& pi)
{
    for (int waited = 0; temporaries_in(s) == 0; ++waited) {
        if (waited == 20000 || WaitForSingleObject(pi.hProcess, 0) != WAIT_TIMEOUT)
            return false;
        Sleep(1);
    }
    return SuspendThread(pi.hThread) != static_cast<DWORD>(-1) && temporaries_in(s) == 1;
}

// The launcher's status once it has ended, 99 when it does not within a
// minute; its handles closed.
DWORD ended(const PROCESS_INFORMATION& pi)
{
    DWORD status = 99;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return status;
}

// A file of some twenty megabytes, whose rewrite lasts long enough for a
// launcher to be caught in its turn.
std::string large_sample()
{
    std::string text = sample;
    while (text.size() < 20 * 1024 * 1024)
        text += "LIGNE APRES LES SIX PREMIERES, COPIEE TELLE QUELLE\r\n";
    return text;
}

// Launchers in one folder take turns whatever spelling of it is their
// current directory (in capitals, in small letters, by its short name),
// whether ZOK.DFT is there or yet to be made from another file, and
// whatever the letter case of ZOK.DFT's own name, as another program may
// make it meanwhile. One is stopped in its turn; another, started then,
// makes no temporary file of its own until the first one goes on, and ends
// only after it.
TEST(Replace, LaunchersTakeTurnsUnderEverySpellingOfTheirFolder)
{
    using spelling = std::wstring (*)(const fs::path& work);
    const spelling same = [](const fs::path& work) { return work.wstring(); };
    const spelling capitals = [](const fs::path& work) {
        std::wstring w = work.wstring();
        CharUpperBuffW(w.data(), static_cast<DWORD>(w.size()));
        return w;
    };
    const spelling small_letters = [](const fs::path& work) {
        std::wstring w = work.wstring();
        CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
        return w;
    };
    const spelling short_name = [](const fs::path& work) {
        wchar_t name[MAX_PATH * 4];
        const DWORD n = GetShortPathNameW(work.c_str(), name, MAX_PATH * 4);
        return n == 0 || n >= MAX_PATH * 4 ? std::wstring() : std::wstring(name, n);
    };
    struct spelling_case {
        const char* what;
        spelling spelled;
        bool there;  // ZOK.DFT there; else made from site2.dft
        // Another program makes zok.dft while the first launcher is stopped.
        bool made_meanwhile;
    };
    const spelling_case cases[] = {
        {"in capitals, ZOK.DFT there", capitals, true, false},
        {"in capitals, ZOK.DFT yet to be made", capitals, false, false},
        {"in small letters, ZOK.DFT yet to be made", small_letters, false, false},
        {"by its short name, ZOK.DFT there", short_name, true, false},
        {"by its short name, ZOK.DFT yet to be made", short_name, false, false},
        {"zok.dft made by another program meanwhile", same, false, true},
    };
    const std::string text = large_sample();
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch s;
        s.add_main_program();
        write_bytes(s.at(c.there ? L"ZOK.DFT" : L"site2.dft"), text);
        const std::wstring args = c.there ? L"" : L"site2.dft";
        const std::wstring other = c.spelled(s.work());
        ASSERT_FALSE(other.empty());
        ASSERT_TRUE(c.spelled == same || other != s.work().wstring()) << "no other spelling here";
        const PROCESS_INFORMATION first = start_in(s, s.work(), L"err0", {}, args);
        ASSERT_NE(first.hProcess, nullptr);
        const bool caught = stopped_in_its_turn(s, first);
        if (c.made_meanwhile)
            write_bytes(s.at(L"zok.dft"), sample);
        PROCESS_INFORMATION second{};
        int most = temporaries_in(s);
        bool second_ended = false;
        if (caught) {
            second = start_in(s, other, L"err1", {}, c.made_meanwhile ? L"" : args);
            for (int waited = 0; waited < 2000 && second.hProcess != nullptr; waited += 10) {
                most = std::max(most, temporaries_in(s));
                second_ended = second_ended || WaitForSingleObject(second.hProcess, 10) != WAIT_TIMEOUT;
            }
        }
        ResumeThread(first.hThread);
        EXPECT_TRUE(caught) << "the first launcher was not caught in its turn";
        EXPECT_EQ(most, 1) << "the second launcher made its temporary file during the first one's turn";
        EXPECT_FALSE(second_ended) << "the second launcher ended during the first one's turn: "
                                   << read_bytes(s.beside(L"err1"));
        // The first one finds the save another program made meanwhile.
        EXPECT_EQ(ended(first), c.made_meanwhile ? 1u : 7u) << read_bytes(s.beside(L"err0"));
        EXPECT_EQ(read_bytes(s.beside(L"err0")),
                  c.made_meanwhile ? "zok_dep: ZOK.DFT : remplacement impossible : modifie par un autre programme "
                                     "pendant la reecriture\r\n"
                                   : "");
        if (second.hProcess != nullptr)
            EXPECT_EQ(ended(second), 7u) << read_bytes(s.beside(L"err1"));
        EXPECT_EQ(read_bytes(s.beside(L"err1")), "");
        if (c.made_meanwhile) {
            EXPECT_TRUE(renewed(read_bytes(s.at(L"zok.dft")), sample));
            EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"site2.dft", L"zok.EXE", L"zok.dft"}));
        } else {
            EXPECT_TRUE(renewed(read_bytes(s.at(L"ZOK.DFT")), text));
            const std::vector<std::wstring> left =
                c.there ? std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"}
                        : std::vector<std::wstring>{L"ZOK.DFT", L"site2.dft", L"zok.EXE"};
            EXPECT_EQ(s.entries(), left);
        }
    }
}

// A slow holder is waited for while it makes progress, as on a slow
// medium: one launcher let run a few milliseconds a second for eight
// seconds, ZOK.DFT the same meanwhile but its temporary file growing; the
// other, started then, waits for it, and both start zok.EXE.
TEST(Replace, SlowHolderIsWaitedForWhileItWrites)
{
    scratch s;
    s.add_main_program();
    std::string text = large_sample();
    while (text.size() < 80 * 1024 * 1024)
        text += text.substr(sample.size(), 1024 * 1024);
    write_bytes(s.at(L"ZOK.DFT"), text);
    const PROCESS_INFORMATION slow = start_in(s, s.work(), L"err0");
    ASSERT_NE(slow.hProcess, nullptr);
    const bool caught = stopped_in_its_turn(s, slow);
    PROCESS_INFORMATION waiting{};
    bool still_writing = false;
    if (caught) {
        waiting = start_in(s, s.work(), L"err1");
        for (int second = 0; second < 8; ++second) {
            Sleep(1000);
            ResumeThread(slow.hThread);
            Sleep(5);
            SuspendThread(slow.hThread);
        }
        still_writing = temporaries_in(s) == 1 && WaitForSingleObject(slow.hProcess, 0) == WAIT_TIMEOUT;
    }
    ResumeThread(slow.hThread);
    ASSERT_TRUE(caught) << "the first launcher was not caught in its turn";
    EXPECT_TRUE(still_writing) << "the first launcher's turn ended before eight seconds";
    EXPECT_EQ(ended(slow), 7u) << read_bytes(s.beside(L"err0"));
    ASSERT_NE(waiting.hProcess, nullptr);
    EXPECT_EQ(ended(waiting), 7u) << read_bytes(s.beside(L"err1"));
    EXPECT_EQ(read_bytes(s.beside(L"err0")) + read_bytes(s.beside(L"err1")), "");
    EXPECT_TRUE(renewed(read_bytes(s.at(L"ZOK.DFT")), text));
    EXPECT_EQ(s.entries(), (std::vector<std::wstring>{L"ZOK.DFT", L"zok.EXE"}));
}

// Under a short name of its folder, ZOK.DFT is no link: a refusal names it
// as it is.
TEST(Refusal, NamesZokDftAsItIsUnderAShortNameOfItsFolder)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    ASSERT_TRUE(SetFileAttributesW(s.at(L"ZOK.DFT").c_str(), FILE_ATTRIBUTE_READONLY));
    wchar_t name[MAX_PATH * 4];
    const DWORD n = GetShortPathNameW(s.work().c_str(), name, MAX_PATH * 4);
    ASSERT_TRUE(n > 0 && n < MAX_PATH * 4);
    ASSERT_NE(std::wstring(name, n), s.work().wstring()) << "no short name here";
    const PROCESS_INFORMATION pi = start_in(s, std::wstring(name, n), L"err0");
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(ended(pi), 1u);
    EXPECT_EQ(read_bytes(s.beside(L"err0")), "zok_dep: ZOK.DFT : ecriture impossible : acces refuse\r\n");
    EXPECT_EQ(read_bytes(s.at(L"ZOK.DFT")), sample);
}

// Each launcher gives its turn back before it starts zok.EXE, which may
// run for hours: three started at once, whose zok.EXE runs on, all start
// theirs, each while the ones before still run.
TEST(Replace, TurnsAreGivenBackWhileZokExeRuns)
{
    scratch s;
    s.add_main_program();
    write_bytes(s.at(L"ZOK.DFT"), sample);
    std::vector<PROCESS_INFORMATION> launched;
    for (int i = 0; i < 3; ++i) {
        const std::wstring n = std::to_wstring(i);
        launched.push_back(start_in(s, s.work(), L"err" + n, {{L"ZOK_HANG", s.beside(L"program" + n).wstring()}},
                                    L"", CREATE_SUSPENDED));
        ASSERT_NE(launched.back().hProcess, nullptr);
    }
    for (const PROCESS_INFORMATION& pi : launched)
        ResumeThread(pi.hThread);
    std::vector<HANDLE> programs;
    for (int i = 0; i < 3; ++i) {
        const std::wstring n = std::to_wstring(i);
        const HANDLE program = process_in(s.beside(L"program" + n), launched[i].hProcess);
        EXPECT_NE(program, nullptr) << "launcher " << i << " started no zok.EXE: " << read_bytes(s.beside(L"err" + n));
        if (program != nullptr)
            programs.push_back(program);
    }
    for (const HANDLE program : programs) {
        TerminateProcess(program, 1);
        CloseHandle(program);
    }
    for (const PROCESS_INFORMATION& pi : launched)
        ended(pi);
    EXPECT_TRUE(renewed(read_bytes(s.at(L"ZOK.DFT")), sample));
}

// A launcher killed in its turn gives it up: the one waiting for it takes
// it and goes on, stepping over the temporary file the killed one left.
TEST(Replace, TurnOfALauncherKilledInItIsTakenOver)
{
    scratch s;
    s.add_main_program();
    const std::string text = large_sample();
    write_bytes(s.at(L"ZOK.DFT"), text);
    const PROCESS_INFORMATION killed = start_in(s, s.work(), L"err0");
    ASSERT_NE(killed.hProcess, nullptr);
    const bool caught = stopped_in_its_turn(s, killed);
    PROCESS_INFORMATION next{};
    if (caught) {
        next = start_in(s, s.work(), L"err1");
        // Time to start and wait for the turn, well within the 5 seconds it
        // waits for a holder that shows nothing.
        Sleep(2000);
    }
    const std::vector<std::wstring> left = s.entries();
    TerminateProcess(killed.hProcess, 77);
    EXPECT_EQ(ended(killed), 77u);
    ASSERT_TRUE(caught) << "the first launcher was not caught in its turn";
    ASSERT_NE(next.hProcess, nullptr);
    EXPECT_EQ(ended(next), 7u);
    EXPECT_EQ(read_bytes(s.beside(L"err1")), "");
    EXPECT_TRUE(renewed(read_bytes(s.at(L"ZOK.DFT")), text));
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(s.entries(), left);
}

}  // namespace

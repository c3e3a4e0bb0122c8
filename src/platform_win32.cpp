// The platform layer on 64-bit Windows, from Win32 calls only. Names go to
// the system as UTF-16 and come back as UTF-8; the system matches them
// without regard to letter case itself.

#include "platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "reasons.hpp"
#include "text_mode.hpp"

namespace zok::platform {

namespace {

// Documented codes that this SDK's headers leave out.
constexpr DWORD error_directory_not_supported = 336;
constexpr DWORD error_disk_quota_exceeded = 1295;

bool known(DWORD code, known_error& e)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: e = known_error::not_found; return true;
    // A file another program holds without sharing it is refused to this
    // one, for now: Windows says so with a sharing violation, Wine with a
    // plain denial, and the user reads the same either way.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: e = known_error::access_denied; return true;
    case ERROR_WRITE_PROTECT: e = known_error::read_only_file_system; return true;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: e = known_error::disk_full; return true;
    case error_disk_quota_exceeded: e = known_error::quota_exceeded; return true;
    // Not ready: the device went away, or Wine's word for EIO.
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: e = known_error::io_error; return true;
    case error_directory_not_supported: e = known_error::is_directory; return true;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: e = known_error::name_too_long; return true;
    case ERROR_TOO_MANY_LINKS: e = known_error::too_many_links; return true;
    case ERROR_CANT_RESOLVE_FILENAME: e = known_error::too_many_symbolic_links; return true;
    case ERROR_FILE_TOO_LARGE: e = known_error::file_too_large; return true;
    case ERROR_DIRECTORY: e = known_error::not_directory; return true;
    case ERROR_TOO_MANY_OPEN_FILES: e = known_error::too_many_open_files; return true;
    default: return false;
    }
}

bool fail(failure& why, const char* step, DWORD code)
{
    why.step = step;
    why.cause = failure::kind::system;
    why.code = static_cast<long>(code);
    return false;
}

bool refuse(failure& why, const char* step, failure::kind cause)
{
    why.step = step;
    why.cause = cause;
    return false;
}

std::wstring wide(std::string_view s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty())
        return {};
    const int size = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, w.data(), size, s.data(), n, nullptr, nullptr);
    return s;
}

// The interface keeps a handle as an integer, which Windows guarantees it fits.
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }  // NOLINT(performance-no-int-to-ptr)

// Closes a handle whose failure no longer matters: the operation has
// already failed for another reason, or its data is safe.
void discard(HANDLE h) { (void)CloseHandle(h); }

bool write_handle(void* context, const char* p, std::size_t n)
{
    HANDLE h = *static_cast<const HANDLE*>(context);
    while (n > 0) {
        const DWORD piece = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD wrote = 0;
        if (!WriteFile(h, p, piece, &wrote, nullptr))
            return false;
        if (wrote == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

}  // namespace

std::string reason(const failure& why)
{
    if (why.cause == failure::kind::not_regular)
        return french(known_error::not_regular);
    if (why.cause == failure::kind::several_spellings)
        return french(known_error::several_spellings);
    const auto code = static_cast<DWORD>(why.code);
    known_error e;
    if (known(code, e))
        return french(e);
    // The system's text, in the user's language, on one line.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view w(text != nullptr ? text : L"", n);
    while (!w.empty() && (w.back() == L' ' || w.back() == L'.' || w.back() == L'\r' || w.back() == L'\n'))
        w.remove_suffix(1);
    std::string s = narrow(w);
    if (text != nullptr)
        (void)LocalFree(text);
    if (s.empty())
        s = "erreur " + std::to_string(code);
    return s;
}

const char* first_argument(int argc, char** argv)
{
    // The C runtime's argv went through the ANSI code page, which loses
    // what it cannot spell: the argument is taken again from the command
    // line as the system keeps it.
    static std::string arg;
    int n = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (args == nullptr)
        return argc > 1 ? argv[1] : nullptr;
    const bool given = n > 1;
    if (given)
        arg = narrow(args[1]);
    (void)LocalFree(args);
    return given ? arg.c_str() : nullptr;
}

input::~input()
{
    if (as_handle(handle) != INVALID_HANDLE_VALUE)
        discard(as_handle(handle));
}

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What an open handle is, for a file that is to be read or replaced.
// Returns 0 for a regular file, else the error that refuses it; sets
// `not_regular` for devices, pipes and other non-disk files.
DWORD examine(HANDLE h, BY_HANDLE_FILE_INFORMATION& info, bool& not_regular)
{
    not_regular = false;
    // FILE_TYPE_UNKNOWN is an answer as well as a failure: only the last
    // error tells them apart.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
            return GetLastError();
        not_regular = true;
        return NO_ERROR;
    }
    if (!GetFileInformationByHandle(h, &info))
        return GetLastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return error_directory_not_supported;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        not_regular = true;
    return NO_ERROR;
}

}  // namespace

bool open_input(const char* path, input& in, failure& why)
{
    in.name = path;
    why.file = path;
    // Backup semantics open a directory too, so that it is told apart from
    // a file this user may not read.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(why, "ouverture impossible", GetLastError());
    in.handle = reinterpret_cast<std::intptr_t>(h);

    BY_HANDLE_FILE_INFORMATION info{};
    bool not_regular = false;
    const DWORD e = examine(h, info, not_regular);
    if (e != NO_ERROR)
        return fail(why, "ouverture impossible", e);
    if (not_regular)
        return refuse(why, "ouverture impossible", failure::kind::not_regular);
    return true;
}

bool read_input(input& in, char* into, std::size_t room, std::size_t& got, failure& why)
{
    const DWORD piece = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD r = 0;
    if (!ReadFile(as_handle(in.handle), into, piece, &r, nullptr)) {
        why.file = in.name;
        return fail(why, "lecture impossible", GetLastError());
    }
    got = r;
    return true;
}

namespace {

// Closes the input once it is read: a failure there may mean a read that
// went wrong unseen.
bool close_input(input& in, failure& why)
{
    HANDLE h = as_handle(in.handle);
    in.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) {
        why.file = in.name;
        return fail(why, "lecture impossible", GetLastError());
    }
    return true;
}

}  // namespace

local_time read_clock()
{
    // One reading for date and time together: two would pair the old date
    // with the new time when midnight falls between them.
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

namespace {

// A path from a call that writes it into a buffer of the room it is given,
// or returns the room it needs, or 0 on failure. Empty on failure.
template <typename Call>
std::wstring path_from(Call call)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = call(path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n);
    }
}

// A path as the directory it lies in (with its final separator, empty for
// the current directory) and its last component.
struct place {
    std::wstring dir;
    std::wstring base;
    std::wstring path() const { return dir + base; }
};

place split(const std::wstring& path)
{
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos)
        return {{}, path};
    return {path.substr(0, sep + 1), path.substr(sep + 1)};
}

// A path from GetFinalPathNameByHandleW as a user would write it.
std::string shown(std::wstring_view path)
{
    if (path.substr(0, 8) == L"\\\\?\\UNC\\")
        return "\\\\" + narrow(path.substr(8));
    if (path.substr(0, 4) == L"\\\\?\\")
        return narrow(path.substr(4));
    return narrow(path);
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The full path of the file an open handle reaches, or empty when the
// system cannot tell it.
std::wstring final_path(HANDLE h)
{
    return path_from([h](wchar_t* into, DWORD room) { return GetFinalPathNameByHandleW(h, into, room, 0); });
}

std::wstring full_path(const std::wstring& name)
{
    return path_from(
        [&name](wchar_t* into, DWORD room) { return GetFullPathNameW(name.c_str(), room, into, nullptr); });
}

// The file that writing to `name` would change and its attributes, or
// `exists` false when there is none yet. Through a symbolic link it is the
// file the link names, as on every other system the launcher runs on.
bool resolve(const char* name, place& at, bool& exists, DWORD& attributes, failure& why)
{
    const std::wstring given = wide(name);
    at = {{}, given};
    exists = false;
    HANDLE h = CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND)
            return true;
        return fail(why, "ouverture impossible", e);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool not_regular = false;
    const DWORD e = examine(h, info, not_regular);
    const std::wstring reached = e == NO_ERROR && !not_regular ? final_path(h) : std::wstring();
    discard(h);
    if (e == error_directory_not_supported || not_regular)
        return refuse(why, "remplacement impossible", failure::kind::not_regular);
    if (e != NO_ERROR)
        return fail(why, "ouverture impossible", e);
    exists = true;
    attributes = info.dwFileAttributes;
    // A name the system cannot follow to its end is replaced where it is.
    if (reached.empty())
        return true;
    if (same_path(reached, L"\\\\?\\" + full_path(given))) {
        // The spelling on disk, which a rename in another letter case
        // would change on some file systems.
        at.base = split(reached).base;
        return true;
    }
    at = split(reached);
    // Through a link, both names tell the user what was meant and what was hit.
    why.file = std::string(name) + " -> " + shown(reached);
    return true;
}

// Writes the text and the rest of the input, closes the input, and checks
// that the file holds all that was written.
bool fill(HANDLE h, std::initializer_list<std::string_view> text, input& rest, bool more, failure& why)
{
    auto read = [&](char* into, std::size_t room, std::size_t& got) { return read_input(rest, into, room, got, why); };
    std::size_t written = 0;
    const copy_end end = send_file(text, read, more, write_handle, &h, written);
    if (end == copy_end::write_failed)
        return fail(why, "ecriture impossible", GetLastError());
    if (end == copy_end::read_failed)
        return false;
    if (!close_input(rest, why))
        return false;
    // A write the system claimed but did not make shows in the size.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size))
        return fail(why, "ecriture impossible", GetLastError());
    if (static_cast<unsigned long long>(size.QuadPart) != written)
        return fail(why, "ecriture impossible", ERROR_WRITE_FAULT);
    return true;
}

// Flushes the file to disk and closes it, closing it in any case.
bool flush_and_close(HANDLE h, failure& why)
{
    if (!FlushFileBuffers(h)) {
        const DWORD e = GetLastError();
        discard(h);
        return fail(why, "synchronisation impossible", e);
    }
    if (!CloseHandle(h))
        return fail(why, "fermeture impossible", GetLastError());
    return true;
}

// Whether another program has the file open without sharing its deletion,
// which is what replacing it needs.
bool held(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        discard(h);
        return false;
    }
    const DWORD e = GetLastError();
    return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

// Moves the new file over the old one. A virus scanner or an indexer holds
// a file that was just written for a moment: such a hold is waited out for
// about a second, and is refused after that.
DWORD move_over(const std::wstring& from, const std::wstring& to)
{
    const ULONGLONG give_up = GetTickCount64() + 1000;
    bool tried_again = false;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return NO_ERROR;
        const DWORD e = GetLastError();
        bool for_now = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        if (e == ERROR_ACCESS_DENIED) {
            if (held(to) || held(from)) {
                for_now = true;
            } else if (!tried_again) {
                // Wine denies where Windows tells of a hold, and the hold may
                // have ended just before the question: once more, at once.
                tried_again = true;
                continue;
            }
        }
        if (!for_now || GetTickCount64() >= give_up)
            return e;
        Sleep(50);
    }
}

// The attributes a user set on the old file, which the new one keeps. Read
// only is not among them: such a file is refused.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

bool replace_file(const char* name, std::initializer_list<std::string_view> text, input& rest, bool more,
                  failure& why, failure& warning)
{
    why.file = name;
    place at;
    bool exists = false;
    DWORD attributes = 0;
    if (!resolve(name, at, exists, attributes, why))
        return false;
    // Windows refuses to move a file over a read-only one, but Wine does
    // not: refused here, before anything is written, as opening the file
    // for writing would be.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return fail(why, "ecriture impossible", ERROR_ACCESS_DENIED);
    DWORD create_attributes = exists ? attributes & kept_attributes : 0;
    if (create_attributes == 0)
        create_attributes = FILE_ATTRIBUTE_NORMAL;

    // A short name of its own, so that it fits wherever the target's does;
    // the process id keeps launchers started together apart, the counter
    // steps over what a killed run left behind.
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned n = 0; n < 1000 && h == INVALID_HANDLE_VALUE; ++n) {
        tmp = at.dir + L".zok" + pid + L'-' + std::to_wstring(n) + L".tmp";
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, create_attributes, nullptr);
        const DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        if (e != NO_ERROR && e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        why.file = shown(tmp);
        return fail(why, "creation du fichier temporaire impossible", e);
    }

    bool done = fill(h, text, rest, more, why);
    if (done)
        done = flush_and_close(h, why);
    else
        discard(h);
    if (done) {
        // MOVEFILE_WRITE_THROUGH returns once the new name is on disk: there
        // is no directory to flush after it.
        const DWORD e = move_over(tmp, at.path());
        if (e != NO_ERROR)
            done = fail(why, "renommage impossible", e);
    }
    if (!done && !DeleteFileW(tmp.c_str())) {
        warning.file = shown(tmp);
        fail(warning, "suppression du fichier temporaire impossible", GetLastError());
    }
    return done;
}

void put_text(stream to, std::string_view text)
{
    // The bytes go out as they are: the C runtime's own text mode would
    // turn each CR LF into CR CR LF.
    HANDLE h = GetStdHandle(to == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    std::size_t sent = 0;
    (void)send_text(text, write_handle, &h, sent);
}

namespace {

HANDLE running_program = nullptr;

// Ctrl-C and Ctrl-Break reach the program, which shares the console, and
// decides for itself; the launcher only waits for it. When the console
// closes or the session ends, the launcher waits for the program to end
// within the time the system gives both, rather than end first and take it
// with it.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && running_program != nullptr)
        (void)WaitForSingleObject(running_program, INFINITE);
    return TRUE;
}

}  // namespace

void run_main_program(const char* name)
{
    std::wstring path = path_from([](wchar_t* into, DWORD room) { return GetCurrentDirectoryW(room, into); });
    if (path.empty())
        return;
    if (path.back() != L'\\')
        path += L'\\';
    std::wstring command = wide(name);
    path += command;

    // Windows cannot start a program in the launcher's own process: the
    // program runs beside it, and the launcher ends with it. Its standard
    // handles are the launcher's, passed on as they are.
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* const slot[] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
    for (int i = 0; i < 3; ++i) {
        *slot[i] = GetStdHandle(which[i]);
        if (*slot[i] != nullptr && *slot[i] != INVALID_HANDLE_VALUE)
            (void)SetHandleInformation(*slot[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    // Killing the launcher must end the program as it would where the two
    // are one process. Its own children are not taken along: they outlive
    // it there too.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            discard(job);
            job = nullptr;
        }
    }
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);

    PROCESS_INFORMATION program{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &start, &program)) {
        (void)SetConsoleCtrlHandler(on_console_event, FALSE);
        if (job != nullptr)
            discard(job);
        return;
    }
    // A job the launcher runs in may forbid another: the program then runs
    // without one, as it must inside a build system.
    if (job != nullptr && !AssignProcessToJobObject(job, program.hProcess)) {
        discard(job);
        job = nullptr;
    }
    running_program = program.hProcess;
    const bool resumed = ResumeThread(program.hThread) != static_cast<DWORD>(-1);
    discard(program.hThread);
    if (!resumed) {
        (void)TerminateProcess(program.hProcess, 255);
        running_program = nullptr;
        discard(program.hProcess);
        if (job != nullptr)
            discard(job);
        return;
    }

    DWORD status = 0;
    if (WaitForSingleObject(program.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(program.hProcess, &status)) {
        // The program may still run: it is ended with the launcher.
        (void)TerminateProcess(program.hProcess, 255);
        ExitProcess(255);
    }
    ExitProcess(status);
}

}  // namespace zok::platform

// The platform's primitives on 64-bit Windows, from Win32 calls only. Names
// go to the system as UTF-16 and come back as UTF-8; the system matches
// them without regard to letter case itself.

#include "platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace zok::platform {

// Messages end as the system's text files do, and a move replaces the file
// of the new name in the same call. The system matches letter case in an
// ordinary folder, but not in one made case-sensitive, where two
// spellings can be two files.
const system_traits& traits()
{
    static constexpr system_traits windows{"\\/", true, "\r\n", true, true};
    return windows;
}

namespace {

// Documented codes that this SDK's headers leave out.
constexpr DWORD error_directory_not_supported = 336;
constexpr DWORD error_disk_quota_exceeded = 1295;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What open_read says of a device that would not open: a code no file call
// gives, so that it reads as what is no file and as nothing else.
constexpr DWORD error_no_file = ERROR_BAD_FILE_TYPE;

// The rename of Windows 10 1607 and later that replaces a file others hold
// open, as POSIX's does: documented, but out of reach in this SDK's headers
// for a program that also runs on older systems.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD file_rename_flag_replace_if_exists = 0x1;
constexpr DWORD file_rename_flag_posix_semantics = 0x2;

// The attributes a user set on the old file, which the new one keeps. Read
// only is not among them: such a file is refused.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// At most this much in one ReadFile or WriteFile, whose sizes are 32 bits.
DWORD piece(std::size_t n) { return static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n); }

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

// A failure the system gave no reason for is still one.
error last_error()
{
    const DWORD e = GetLastError();
    return static_cast<error>(e != NO_ERROR ? e : ERROR_GEN_FAILURE);
}

error result(BOOL done) { return done ? ok : last_error(); }

// The interface keeps a handle as an integer, which Windows guarantees it fits.
HANDLE as_handle(handle h) { return reinterpret_cast<HANDLE>(h); }  // NOLINT(performance-no-int-to-ptr)

error opened(HANDLE got, handle& h)
{
    if (got == INVALID_HANDLE_VALUE)
        return last_error();
    h = reinterpret_cast<handle>(got);
    return ok;
}

// A name of `f`: Windows works with whole paths.
std::wstring in(const folder& f, const std::string& name) { return wide(f.path + name); }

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

// A path as a user would write it: without the prefix that takes it past
// the system's parsing.
std::wstring without_prefix(std::wstring path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return path.replace(0, 8, L"\\\\");
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.erase(0, 4);
    return path;
}

// The full path of the file an open handle reaches, as a user would write
// it, or empty when the system cannot tell it.
std::wstring final_path(HANDLE h)
{
    return without_prefix(
        path_from([h](wchar_t* into, DWORD room) { return GetFinalPathNameByHandleW(h, into, room, 0); }));
}

std::wstring full_path(const std::wstring& name)
{
    return path_from(
        [&name](wchar_t* into, DWORD room) { return GetFullPathNameW(name.c_str(), room, into, nullptr); });
}

// The full path of an existing file in the spelling its final path has:
// long names where short ones were given, without a prefix. As given where
// the system cannot tell.
std::wstring long_path(const std::wstring& full)
{
    const std::wstring got =
        path_from([&full](wchar_t* into, DWORD room) { return GetLongPathNameW(full.c_str(), into, room); });
    return without_prefix(got.empty() ? full : got);
}

// Whether `path` is in the device namespace: \\.\ and what follows.
bool device_path(const std::wstring& path)
{
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return path.size() >= 4 && separator(path[0]) && separator(path[1]) && path[2] == L'.' && separator(path[3]);
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::uint64_t joined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }

// What an open handle is: a device or a pipe is `other`, as is a file the
// system calls a device.
error examine(HANDLE h, file_info& info)
{
    info = {};
    // FILE_TYPE_UNKNOWN is an answer as well as a failure: only the last
    // error tells them apart.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return last_error();
    info.type = file_type::other;
    if (type != FILE_TYPE_DISK)
        return ok;
    BY_HANDLE_FILE_INFORMATION got{};
    if (!GetFileInformationByHandle(h, &got))
        return last_error();
    const DWORD attributes = got.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.type = file_type::directory;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0)
        info.type = file_type::regular;
    info.mode = attributes;
    info.size = joined(got.nFileSizeHigh, got.nFileSizeLow);
    info.device = got.dwVolumeSerialNumber;
    info.number = joined(got.nFileIndexHigh, got.nFileIndexLow);
    // In 100 ns since 1601. The change time moves with every write and
    // every change of the file's metadata, and no program can set it back
    // as it can the last write's (a copy that keeps the source's times
    // does): where the file system keeps none, the last write stands in.
    auto changed =
        static_cast<std::int64_t>(joined(got.ftLastWriteTime.dwHighDateTime, got.ftLastWriteTime.dwLowDateTime));
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0)
        changed = basic.ChangeTime.QuadPart;
    info.changed_s = changed / 10000000;
    info.changed_ns = changed % 10000000 * 100;
    return ok;
}

// Opens `name` for its attributes, following links; backup semantics open
// a directory too.
HANDLE open_attributes(const std::wstring& name)
{
    return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// FindFirstFileW gives the first name at once: it waits for next_name.
struct listing {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
    bool unread = false;
};

listing& listing_of(handle l) { return *reinterpret_cast<listing*>(l); }  // NOLINT(performance-no-int-to-ptr)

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

// Killing the launcher must end the program as it would where the two are
// one process. Its own children are not taken along: they outlive it there
// too. Null where the system gives no such job.
HANDLE kill_on_close_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job != nullptr && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        (void)CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

// No file of a folder is mounted over in its own place: no code says a
// name is in use.
known_error classify(error e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return known_error::not_found;
    // A file another program holds without sharing it is refused to this
    // one, for now: Windows says so with a sharing violation, Wine with a
    // plain denial, and the user reads the same either way.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return known_error::access_denied;
    case ERROR_WRITE_PROTECT: return known_error::read_only_file_system;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return known_error::disk_full;
    case error_disk_quota_exceeded: return known_error::quota_exceeded;
    // Not ready: the device went away, or Wine's word for EIO.
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR: return known_error::io_error;
    case error_directory_not_supported: return known_error::is_directory;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return known_error::name_too_long;
    case ERROR_TOO_MANY_LINKS: return known_error::too_many_links;
    case ERROR_CANT_RESOLVE_FILENAME: return known_error::too_many_symbolic_links;
    case ERROR_FILE_TOO_LARGE: return known_error::file_too_large;
    case ERROR_DIRECTORY: return known_error::not_directory;
    case ERROR_TOO_MANY_OPEN_FILES: return known_error::too_many_open_files;
    case error_no_file: return known_error::not_regular;
    // No file can have a name Windows will not take ("?" in it): none is
    // found, as on DOS.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return known_error::not_found;
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DELETE_PENDING: return known_error::access_denied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return known_error::out_of_memory;
    case ERROR_BUSY: return known_error::busy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return known_error::name_taken;
    // What a system without the lock's calls would give.
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return known_error::no_lock;
    default: return known_error::other;
    }
}

// Windows' own text is in the language of the system it runs on, English
// more often than not, in a message whose every other word is French: an
// error outside the launcher's words is told by its number, which
// `net helpmsg <number>` turns into Windows' own text.
std::string system_text(error e) { return "erreur Windows " + std::to_string(static_cast<DWORD>(e)); }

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

error read_clock(local_time& at)
{
    // One reading for date and time together: two would pair the old date
    // with the new time when midnight falls between them.
    SYSTEMTIME t;
    GetLocalTime(&t);
    at = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return ok;
}

std::uint64_t milliseconds() { return GetTickCount64(); }

unsigned long process_id() { return GetCurrentProcessId(); }

// Owners are not compared with the one who runs the launcher: no folder
// lets one user plant links for another as a shared POSIX one does.
std::uint32_t user_id() { return 0; }

// Windows works with whole paths: there is no folder to hold open.
error open_folder(folder&) { return ok; }

// A folder holds a handle only when it holds the lock of a file of it.
error close_folder(folder& f)
{
    if (f.h == no_handle)
        return ok;
    HANDLE m = as_handle(f.h);
    f.h = no_handle;
    (void)ReleaseMutex(m);
    return result(CloseHandle(m));
}

namespace {

// What flushing the moved file after a rename said: the rename itself was
// made, and only its durability is in doubt.
error moved_flush = ok;

}  // namespace

// There is no directory to flush: move_over flushes the moved file, or asks
// MoveFileExW for write-through, and tells here how that went.
error flush_folder(const folder&) { return moved_flush; }

// The name is followed to the file it reaches. Where that file's path is
// not the name's own, the name went through a link; else the file's
// spelling on disk is told.
error look(const folder& f, const std::string& name, file_info& info)
{
    info = {};
    const std::wstring given = in(f, name);
    HANDLE h = open_attributes(given);
    // A missing folder on the way is an error, as opening would meet it.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ok : last_error();
    const error e = examine(h, info);
    const std::wstring reached = e == ok && info.type != file_type::other ? final_path(h) : std::wstring();
    (void)CloseHandle(h);
    // A name the system cannot follow to its end is taken where it is.
    if (reached.empty())
        return e;
    if (!same_path(reached, long_path(full_path(given))))
        info.type = file_type::link;
    else if (const std::wstring spelled = reached.substr(reached.find_last_of(L"\\/") + 1); spelled != wide(name))
        info.spelled = narrow(spelled);
    return ok;
}

error read_link(const folder& f, const std::string& name, std::string& target)
{
    HANDLE h = open_attributes(in(f, name));
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    const std::wstring reached = final_path(h);
    const error e = reached.empty() ? last_error() : ok;
    (void)CloseHandle(h);
    target = narrow(reached);
    return e;
}

// Windows refuses to move a file over a read-only one, but Wine does not:
// refused here, before anything is written, as opening the file for
// writing would be.
error may_write(const folder&, const std::string&, const file_info& info)
{
    return (info.mode & FILE_ATTRIBUTE_READONLY) != 0 ? ERROR_ACCESS_DENIED : ok;
}

error create_new(const folder& f, const std::string& name, const file_info* like, handle& h)
{
    const DWORD kept = like != nullptr ? like->mode & kept_attributes : 0;
    return opened(CreateFileW(in(f, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr),
                  h);
}

error open_write(const folder& f, const std::string& name, handle& h)
{
    return opened(CreateFileW(in(f, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  h);
}

error write_all(handle h, const char* bytes, std::size_t size)
{
    while (size > 0) {
        DWORD wrote = 0;
        if (!WriteFile(as_handle(h), bytes, piece(size), &wrote, nullptr))
            return last_error();
        if (wrote == 0)
            return ERROR_WRITE_FAULT;
        bytes += wrote;
        size -= wrote;
    }
    return ok;
}

// The attributes were given at creation; access rights are what the folder
// gives new files.
error keep_attributes(handle, const folder&, const std::string&, const file_info&, attribute&) { return ok; }

error size_of(handle h, std::uint64_t& size)
{
    LARGE_INTEGER n;
    if (!GetFileSizeEx(as_handle(h), &n))
        return last_error();
    size = static_cast<std::uint64_t>(n.QuadPart);
    return ok;
}

error flush(handle h) { return result(FlushFileBuffers(as_handle(h))); }

error close(handle h) { return result(CloseHandle(as_handle(h))); }

void discard(handle h) { (void)CloseHandle(as_handle(h)); }

namespace {

// Whether the system refused the rename by handle as one it does not make:
// Windows before 10 1607, a file system without it (FAT, some network
// ones), Wine 8.
bool unsupported(DWORD e)
{
    return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ||
           e == ERROR_CALL_NOT_IMPLEMENTED;
}

// Moves `source` over `destination` even while others read the latter, as
// long as they share its deletion: their handles keep the old file. The
// handle is opened for write-through, as MoveFileExW opens its own for
// MOVEFILE_WRITE_THROUGH, and the file is flushed once it has its new name:
// Windows has no call that flushes a directory, and this one writes the
// file's own record, which holds its name on NTFS.
error rename_replacing(const std::wstring& source, const std::wstring& destination, bool& refused)
{
    refused = false;
    HANDLE h = CreateFileW(source.c_str(), DELETE | GENERIC_WRITE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    // FILE_RENAME_INFO with its name, the flags where the older class has
    // its BOOLEAN, in storage aligned for its handle.
    const std::size_t name_bytes = destination.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    const DWORD flags = file_rename_flag_replace_if_exists | file_rename_flag_posix_semantics;
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, destination.c_str(), name_bytes + sizeof(wchar_t));
    if (!SetFileInformationByHandle(h, file_rename_info_ex, info, static_cast<DWORD>(size))) {
        const DWORD e = GetLastError();
        (void)CloseHandle(h);
        refused = unsupported(e);
        return static_cast<error>(e != NO_ERROR ? e : ERROR_GEN_FAILURE);
    }
    moved_flush = result(FlushFileBuffers(h));
    (void)CloseHandle(h);
    return ok;
}

// Whether the system refused the rename by handle once: it is not asked again.
bool rename_refused = false;

error move_once(const std::wstring& source, const std::wstring& destination)
{
    if (!rename_refused) {
        const error e = rename_replacing(source, destination, rename_refused);
        if (!rename_refused)
            return e;
    }
    // The older move, which fails while anyone holds the old file open.
    moved_flush = ok;
    return result(
        MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

}  // namespace

// A file that was just written is held for a moment by a virus scanner or
// an indexer, which may share only reading; ZOK.DFT is read by another
// launcher started at the same time, or by the main program, which share
// everything but still stop the older move. Windows tells of such a hold
// with a sharing violation, Wine and the older move with a plain denial,
// which a lasting refusal gives too: any of them is waited out for about a
// second, and refused after that.
error move_over(const folder& f, const std::string& from, const std::string& to)
{
    const std::wstring source = in(f, from);
    const std::wstring destination = in(f, to);
    const ULONGLONG give_up = GetTickCount64() + 1000;
    for (;;) {
        const error e = move_once(source, destination);
        if (e == ok)
            return ok;
        const bool for_now = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
        if (!for_now || GetTickCount64() >= give_up)
            return e;
        Sleep(20);
    }
}

error remove(const folder& f, const std::string& name) { return result(DeleteFileW(in(f, name).c_str())); }

// The console's events reach the main program, which decides; before it
// runs, the launcher has no signal to take the temporary file with it:
// nothing guards it from them.
void end_guard() {}

error open_read(const std::string& path, handle& h)
{
    // Backup semantics open a directory too, so that it is told apart from
    // a file this user may not read.
    const std::wstring name = wide(path);
    const error e = opened(CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                           h);
    // A name the system takes for a device (CON, con.txt, CONIN$, COM1) is
    // one it turns into a path of the device namespace, and no file can
    // have it. A device that opens is told by its type, as NUL is; the
    // console's devices open only where there is a console, and fail
    // elsewhere with an invalid handle, as a missing or busy device fails
    // with its own reason: no file either way. A path the user wrote in
    // that namespace keeps the system's reason.
    if (e != ok && !device_path(name) && device_path(full_path(name)))
        return error_no_file;
    return e;
}

error full_name(const std::string& path, std::string& full)
{
    const std::wstring w = full_path(wide(path));
    if (w.empty())
        return last_error();
    full = narrow(w);
    return ok;
}

error info_of(handle h, file_info& info) { return examine(as_handle(h), info); }

// A mutex named after the file's full path, not a lock on the file: a
// handle open on the file would stop the rename of Windows before 10 1607,
// and Wine's, which fail while anyone holds the old file open. The folder's
// path is the one the system reaches it by, whatever spelling led there (a
// short name, small letters, another drive letter for the same folder),
// where it can be opened; the name is a hash of that path and the file's
// name in capitals, as the system matches names, so that it fits the room
// the system gives an object's name.
error try_lock(folder& f, const std::string& name, std::uint64_t wait_ms, bool& taken)
{
    taken = false;
    if (f.h == no_handle) {
        const std::wstring dir = f.path.empty() ? std::wstring(L".") : wide(f.path);
        HANDLE opened = open_attributes(dir);
        std::wstring path = opened != INVALID_HANDLE_VALUE ? final_path(opened) : std::wstring();
        if (opened != INVALID_HANDLE_VALUE)
            (void)CloseHandle(opened);
        if (path.empty())
            path = full_path(dir);
        if (path.empty())
            return last_error();
        if (path.back() != L'\\' && path.back() != L'/')
            path += L'\\';
        path += wide(name);
        std::wstring full = path;
        (void)LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(), static_cast<int>(path.size()),
                            full.data(), static_cast<int>(full.size()), nullptr, nullptr, 0);
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const wchar_t c : full) {
            hash ^= static_cast<std::uint16_t>(c);
            hash *= 0x100000001b3u;
        }
        wchar_t object[] = L"Local\\zok_dep-0000000000000000";
        for (int i = 0; i < 16; ++i)
            object[sizeof object / sizeof object[0] - 2 - static_cast<std::size_t>(i)] = L"0123456789abcdef"[(hash >> (4 * i)) & 15];
        HANDLE m = CreateMutexW(nullptr, FALSE, object);
        if (m == nullptr)
            return last_error();
        f.h = reinterpret_cast<handle>(m);
    }
    const DWORD waited = WaitForSingleObject(as_handle(f.h), static_cast<DWORD>(wait_ms < INFINITE ? wait_ms : 0));
    // A launcher that ended without letting go has given its turn up.
    taken = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return taken || waited == WAIT_TIMEOUT ? ok : last_error();
}

// Windows sets no limit on a process's file sizes.
error may_reach(std::uint64_t) { return ok; }

error read(handle h, char* into, std::size_t room, std::size_t& got)
{
    DWORD r = 0;
    if (!ReadFile(as_handle(h), into, piece(room), &r, nullptr))
        return last_error();
    got = r;
    return ok;
}

error seek(handle h, std::uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return result(SetFilePointerEx(as_handle(h), at, nullptr, FILE_BEGIN));
}

error open_listing(const std::string& dir, handle& l)
{
    auto* found = new listing;
    found->find = FindFirstFileW(wide(dir + "*").c_str(), &found->entry);
    found->unread = found->find != INVALID_HANDLE_VALUE;
    // Not one name, not even "." (the root of a drive): an empty listing.
    if (!found->unread && GetLastError() != ERROR_FILE_NOT_FOUND) {
        const error e = last_error();
        delete found;
        return e;
    }
    l = reinterpret_cast<handle>(found);
    return ok;
}

error next_name(handle l, std::string& name, bool& end)
{
    listing& found = listing_of(l);
    end = false;
    if (!found.unread && (found.find == INVALID_HANDLE_VALUE || !FindNextFileW(found.find, &found.entry))) {
        end = true;
        return found.find == INVALID_HANDLE_VALUE || GetLastError() == ERROR_NO_MORE_FILES ? ok : last_error();
    }
    found.unread = false;
    name = narrow(found.entry.cFileName);
    return ok;
}

error close_listing(handle l)
{
    listing* found = &listing_of(l);
    const error e = found->find != INVALID_HANDLE_VALUE ? result(FindClose(found->find)) : ok;
    delete found;
    return e;
}

namespace {

// A console shows bytes in its code page, 850 on a French one, whatever
// they spell: UTF-16 shows every letter as the name has it on disk. The
// text goes out a piece at a time through a buffer of its own, as the
// message that memory ran out comes this way too, and each piece ends on a
// whole character: a UTF-8 byte makes at most one UTF-16 unit.
void write_console(HANDLE h, const char* bytes, std::size_t size)
{
    constexpr std::size_t most = 256;
    wchar_t text[most];
    while (size > 0) {
        std::size_t n = size < most ? size : most;
        while (n < size && n > 1 && (static_cast<unsigned char>(bytes[n]) & 0xc0) == 0x80)
            --n;
        const int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(n), text, static_cast<int>(most));
        for (int at = 0; at < units;) {
            DWORD wrote = 0;
            if (!WriteConsoleW(h, text + at, static_cast<DWORD>(units - at), &wrote, nullptr) || wrote == 0)
                return;
            at += static_cast<int>(wrote);
        }
        bytes += n;
        size -= n;
    }
}

}  // namespace

void write_stream(stream to, const char* bytes, std::size_t size)
{
    HANDLE h = GetStdHandle(to == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        write_console(h, bytes, size);
        return;
    }
    // A file or a pipe gets the bytes as they are, UTF-8, for a log read on
    // another machine or by a script, whatever code page wrote it: the C
    // runtime's own text mode would turn each CR LF into CR CR LF.
    (void)write_all(reinterpret_cast<handle>(h), bytes, size);
}

// Windows cannot start a program in the launcher's own process: the program
// runs beside it, and the launcher ends with its full exit code. It is the
// current directory's, named by its whole path: never one the system's
// search order would find.
error start_program(const std::string& name)
{
    std::wstring path = path_from([](wchar_t* into, DWORD room) { return GetCurrentDirectoryW(room, into); });
    if (path.empty())
        return last_error();
    if (path.back() != L'\\')
        path += L'\\';
    std::wstring command = wide(name);
    path += command;

    // Its standard handles are the launcher's, passed on as they are.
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

    HANDLE job = kill_on_close_job();
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
    PROCESS_INFORMATION program{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &start, &program)) {
        const error e = last_error();
        (void)SetConsoleCtrlHandler(on_console_event, FALSE);
        if (job != nullptr)
            (void)CloseHandle(job);
        return e;
    }
    // A job the launcher runs in may forbid another: the program then runs
    // without one, as it must inside a build system.
    if (job != nullptr && !AssignProcessToJobObject(job, program.hProcess))
        (void)CloseHandle(job);
    running_program = program.hProcess;
    // A program that cannot go on, or may still run, is ended with the
    // launcher, and the status is the launcher's own for a program that
    // did not start.
    DWORD status = no_start_status;
    if (ResumeThread(program.hThread) == static_cast<DWORD>(-1) ||
        WaitForSingleObject(program.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(program.hProcess, &status)) {
        (void)TerminateProcess(program.hProcess, no_start_status);
        status = no_start_status;
    }
    ExitProcess(status);
}

}  // namespace zok::platform

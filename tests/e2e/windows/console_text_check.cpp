// Checks how a refusal that names a French folder reads: in a console set
// to code page 850, what a French Windows console uses, every letter as the
// folder is named on disk; written to a file or a pipe, the message's UTF-8
// bytes, as a script reading a log expects them whatever the console's code
// page.
//
// A console of its own, so that its screen buffer holds only what the
// launcher wrote. The folder, named with an É and an é, has no DFT file:
// the launcher, given the file's whole path, refuses and names it; or,
// with `cut`, given a path of some 800 bytes that names nothing, whose
// letters of two, three and four bytes fall where the launcher cuts its
// message into pieces for the console. Wine keeps a console's screen
// buffer only where it has a display (xvfb-run), on a desktop made with it
// (explorer /desktop=NAME,800x600).
//   console_text_check.exe console|file|pipe|cut ZOK_DEP.EXE
// Exit status: 0 passed, 1 failed; the last line says which, for a caller
// that sees no status through the desktop's explorer.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wine_text.hpp"

namespace fs = std::filesystem;

namespace {

using zok_windows_test::wide;
using zok_windows_test::narrow;
using zok_windows_test::from_build;

int fail(const std::string& why)
{
    std::printf("FAILED: %s\n", why.c_str());
    return 1;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Bytes as C writes them, so that a difference shows in the log.
std::string visible(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            out += code;
        }
    }
    return out;
}

// The rows a console shows for `text`, lines cut at `width` columns, as the
// screen buffer holds them once the blanks ending each row are dropped.
std::vector<std::wstring> rows_of(const std::wstring& text, std::size_t width)
{
    std::vector<std::wstring> rows;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            break;
        std::wstring line = text.substr(start, end - start);
        do {
            std::wstring row = line.substr(0, width);
            line.erase(0, row.size());
            row.erase(row.find_last_not_of(L' ') + 1);
            rows.push_back(row);
        } while (!line.empty());
        start = end + 2;
    }
    return rows;
}

// The screen buffer's rows above the cursor, each without its ending blanks.
bool screen_rows(HANDLE out, std::vector<std::wstring>& rows, std::size_t& width)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out, &info))
        return false;
    width = static_cast<std::size_t>(info.dwSize.X);
    for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) {
        std::wstring row(width, L' ');
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(width), COORD{0, y}, &got))
            return false;
        row.resize(got);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    return true;
}

// A path that names nothing, whose letters of two, three and four bytes in
// UTF-8 (the last outside the BMP, two units of UTF-16) straddle the places
// where the launcher cuts a message of `before` bytes and this path into
// pieces of at most 256 bytes for the console, each ending on a whole
// letter: a cut inside a letter, or just after its lead byte, would show a
// replacement character there. Each letter begins one byte before the end
// of a piece of 256 bytes, as the pieces stand once each has gone back to
// the start of the letter it would cut.
std::string path_across_the_cuts(std::size_t before)
{
    const std::pair<std::size_t, const char*> letters[] = {
        {255, "\xc3\xa9"}, {509, "\xe2\x82\xac"}, {763, "\xf0\x9f\x98\x80"}};
    std::string path;
    for (const auto& [at, letter] : letters) {
        // Components short enough for any file system.
        while (before + path.size() < at)
            path += path.size() % 100 == 99 ? '\\' : 'a';
        path += letter;
    }
    return path + "\\ZOK.DFT";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string to = argc == 3 ? argv[1] : "";
    if (to != "console" && to != "file" && to != "pipe" && to != "cut") {
        std::printf("usage: console_text_check console|file|pipe|cut ZOK_DEP.EXE\n");
        return 1;
    }
    // A message long enough to be cut, to the console too.
    const bool cut = to == "cut";
    const bool to_console = to == "console" || cut;
    const std::wstring launcher = from_build(argv[2]);

    // Short, as a user's C:\ZOK\DONNÉES is, so that the message fits a row
    // or two; one folder for each way of writing, as both may run at once.
    const fs::path root = fs::path(L"C:\\zok_console_text") / wide(argv[1]);
    const fs::path folder = root / L"DONN\u00c9ES \u00e9t\u00e9";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!fs::create_directories(folder, ignored))
        return fail("no folder " + narrow(folder.wstring()));
    const std::wstring dft = cut ? wide(path_across_the_cuts(std::strlen("zok_dep: "))) : (folder / L"ZOK.DFT").wstring();
    const std::wstring expected = L"\r\n  Pas de fichier .dft\r\n\r\nzok_dep: " + dft +
                                  L" : ouverture impossible : fichier ou repertoire introuvable\r\n";

    FreeConsole();
    if (!AllocConsole())
        return fail("no console: error " + std::to_string(GetLastError()));
    // Wine without a display gives a console that holds nothing.
    if (!SetConsoleOutputCP(850))
        return fail("code page 850 refused: error " + std::to_string(GetLastError()) + " (no display?)");
    // The console's own, as the standard handles this check was started
    // with may still be ctest's.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE keys = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || keys == INVALID_HANDLE_VALUE)
        return fail("no console handles: error " + std::to_string(GetLastError()));

    // Standard error to a file or a pipe, where the check is told to; else
    // every stream the console's, inherited as a command's are.
    const fs::path log = root / "stderr.txt";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (to == "file") {
        file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return fail("no log file: error " + std::to_string(GetLastError()));
    } else if (to == "pipe") {
        // The message is far smaller than the pipe holds: it is read once
        // the launcher has ended.
        if (!CreatePipe(&pipe, &file, &inherit, 0) || !SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0))
            return fail("no pipe: error " + std::to_string(GetLastError()));
    }
    if (!to_console) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = keys;
        si.hStdOutput = screen;
        si.hStdError = file;
    }
    std::wstring command = L"\"" + launcher + L"\" \"" + dft + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, !to_console, 0, nullptr,
                        folder.c_str(), &si, &pi))
        return fail("launcher not started: error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 99);
        return fail("the launcher did not end");
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (code != 1)
        return fail("the launcher ended with " + std::to_string(code) + ", not 1");

    std::vector<std::wstring> rows;
    std::size_t width = 0;
    if (!screen_rows(screen, rows, width))
        return fail("screen buffer not read: error " + std::to_string(GetLastError()));
    std::vector<std::wstring> wanted;
    int status = 0;
    if (to_console) {
        wanted = rows_of(expected, width);
    } else {
        // Only what went to standard output shows; the refusal went apart,
        // in UTF-8 whatever the console's code page.
        wanted = rows_of(L"\r\n  Pas de fichier .dft\r\n\r\n", width);
        std::string bytes;
        if (pipe == INVALID_HANDLE_VALUE) {
            bytes = slurp(log);
        } else {
            char piece[4096];
            DWORD got = 0;
            while (ReadFile(pipe, piece, sizeof piece, &got, nullptr) && got > 0)
                bytes.append(piece, got);
            CloseHandle(pipe);
        }
        const std::string utf8 = narrow(expected.substr(expected.find(L"zok_dep: ")));
        std::printf("standard error, to a %s:\n  %s\n", to.c_str(), visible(bytes).c_str());
        if (bytes != utf8)
            status = fail("the " + to + " does not hold, in UTF-8:\n  " + visible(utf8));
    }
    std::printf("the console, in code page 850, shows %zu rows of %zu columns:\n", rows.size(), width);
    for (const std::wstring& row : rows)
        std::printf("  |%s|\n", visible(narrow(row)).c_str());
    if (rows != wanted) {
        std::string text;
        for (const std::wstring& row : wanted)
            text += "\n  |" + visible(narrow(row)) + "|";
        status = fail("the console does not show, as UTF-8 here:" + text);
    }
    // Nothing after the last line end: the rows above the cursor are all.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info) && info.dwCursorPosition.X != 0)
        status = fail("the console shows more after the last line end, at column " +
                      std::to_string(info.dwCursorPosition.X));
    CloseHandle(screen);
    CloseHandle(keys);
    if (status == 0) {
        std::printf("passed: a %s\n", to.c_str());
        fs::remove_all(root, ignored);
    }
    return status;
}

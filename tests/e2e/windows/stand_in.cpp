// Stands in for zok.EXE in the Windows end-to-end tests: writes what it
// received to the file named by ZOK_RECORD, in the keys launch_cases.hpp
// describes (its process id, its arguments, ZOK_PROBE, line 1 of ZOK.DFT as
// it found it, its handles) and, as `command`, its command line whole, then
// exits with ZOK_STATUS, a full 32-bit number. It writes nothing to its standard streams, which are the
// launcher's, unless ZOK_SAY asks it to write that text to both.
//
// With ZOK_CTRL=ignore it takes the console's events itself and goes on:
// it writes the file ZOK_STARTED names, waits about two seconds, and
// records what came as `ctrl` (c, break, close, others by number; none).
// With ZOK_HANG set it writes its process id to that file after its record
// and waits to be ended; with ZOK_SPAWN set too, it first starts a copy of
// itself that does the same with that file.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

std::string variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n == 0 || n >= 1024 ? "(unset)" : utf8(value);
}

std::wstring wide_variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

// What a process can inherit: the standard handles, as 0, 1 and 2 where
// they are usable, then every other inheritable handle by its value, which
// inheritance keeps. A handle the launcher opened for itself and let be
// inherited would show here.
std::string handles()
{
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    std::vector<HANDLE> standard;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        const HANDLE h = GetStdHandle(which[i]);
        DWORD flags = 0;
        standard.push_back(h);
        if (h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags))
            list += (list.empty() ? "" : ",") + std::to_string(i);
    }
    for (std::uintptr_t v = 4; v < 0x10000; v += 4) {
        const auto h = reinterpret_cast<HANDLE>(v);
        DWORD flags = 0;
        if (std::find(standard.begin(), standard.end(), h) == standard.end() && GetHandleInformation(h, &flags) &&
            (flags & HANDLE_FLAG_INHERIT) != 0)
            list += (list.empty() ? "" : ",") + std::to_string(v);
    }
    return list;
}

volatile LONG events_seen = 0;
volatile LONG last_event = -1;

BOOL WINAPI on_event(DWORD event)
{
    last_event = static_cast<LONG>(event);
    InterlockedIncrement(&events_seen);
    return TRUE;
}

std::string event_name(LONG e)
{
    switch (e) {
    case -1: return "none";
    case CTRL_C_EVENT: return "c";
    case CTRL_BREAK_EVENT: return "break";
    case CTRL_CLOSE_EVENT: return "close";
    default: return std::to_string(e);
    }
}

void say(DWORD which, const std::string& text)
{
    DWORD wrote = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

}  // namespace

int main()
{
    // Taken before anything is opened, so that nothing of its own is among them.
    const std::string fds = handles();
    std::string line1 = "(none)";
    if (std::FILE* dft = std::fopen("ZOK.DFT", "rb")) {
        char buf[512] = "";
        if (std::fgets(buf, sizeof buf, dft) != nullptr)
            line1 = std::string(buf).substr(0, std::string(buf).find_first_of("\r\n"));
        std::fclose(dft);
    }
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);

    const std::string said = variable(L"ZOK_SAY");
    if (said != "(unset)") {
        say(STD_OUTPUT_HANDLE, said + "\r\n");
        say(STD_ERROR_HANDLE, said + "\r\n");
    }

    std::string ctrl;
    if (variable(L"ZOK_CTRL") == "ignore") {
        SetConsoleCtrlHandler(on_event, TRUE);
        if (std::FILE* f = _wfopen(wide_variable(L"ZOK_STARTED").c_str(), L"wb"))
            std::fclose(f);
        Sleep(2000);
        ctrl = events_seen > 1 ? event_name(last_event) + " (" + std::to_string(events_seen) + " events)"
                               : event_name(last_event);
    }

    const std::wstring record = wide_variable(L"ZOK_RECORD");
    if (!record.empty()) {
        std::FILE* f = _wfopen(record.c_str(), L"wb");
        if (f == nullptr)
            return 99;
        std::fprintf(f, "pid=%lu\nargc=%d\n", GetCurrentProcessId(), argc);
        for (int i = 0; i < argc; ++i)
            std::fprintf(f, "arg%d=%s\n", i, utf8(argv[i]).c_str());
        std::fprintf(f, "probe=%s\nline1=%s\nfds=%s\ncommand=%s\n", variable(L"ZOK_PROBE").c_str(), line1.c_str(),
                     fds.c_str(), utf8(GetCommandLineW()).c_str());
        if (!ctrl.empty())
            std::fprintf(f, "ctrl=%s\n", ctrl.c_str());
        if (std::fclose(f) != 0)
            return 99;
    }
    if (argv != nullptr)
        LocalFree(argv);

    const std::string hang = variable(L"ZOK_HANG");
    const std::string spawn = variable(L"ZOK_SPAWN");
    if (hang != "(unset)" && spawn != "(unset)") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        wchar_t command[] = L"stand_in";
        SetEnvironmentVariableA("ZOK_HANG", spawn.c_str());
        SetEnvironmentVariableA("ZOK_SPAWN", nullptr);
        SetEnvironmentVariableA("ZOK_RECORD", nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return 98;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (hang != "(unset)") {
        if (std::FILE* f = std::fopen(hang.c_str(), "wb")) {
            std::fprintf(f, "%lu", GetCurrentProcessId());
            std::fclose(f);
        }
        // Long enough for any test, short enough that a failed one ends.
        Sleep(60000);
        return 3;
    }
    const std::string status = variable(L"ZOK_STATUS");
    return status == "(unset)" ? 0 : static_cast<int>(std::strtoul(status.c_str(), nullptr, 0));
}

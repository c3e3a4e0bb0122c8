// Checks that a console event the user sends while zok.EXE runs reaches the
// program and not the launcher's end: the launcher, which waits for the
// program beside it, must outlive the event and end with the program's
// status, as the one process it is on POSIX would. Without a handler of
// its own, the event would end the launcher and, through its job object,
// the program.
//
// A console of its own, so that the event reaches only this check, the
// launcher and the program: the stand-in, told by ZOK_CTRL to take the
// event itself, writes a file once its handler is in place, waits about two
// seconds and records what came.
//   console_event_check.exe c|break ZOK_DEP.EXE STAND_IN.EXE
// Exit status: 0 passed, 1 failed, 77 the system cannot send that event
// (Wine 8 sends no Ctrl-Break).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "wine_text.hpp"

namespace fs = std::filesystem;

namespace {

using zok_windows_test::from_build;

BOOL WINAPI take_it(DWORD) { return TRUE; }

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[1]) != "c" && std::string(argv[1]) != "break")) {
        std::printf("usage: console_event_check c|break ZOK_DEP.EXE STAND_IN.EXE\n");
        return 1;
    }
    const bool brk = std::string(argv[1]) == "break";
    const DWORD event = brk ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    const std::string wanted = brk ? "break" : "c";
    const std::wstring launcher = from_build(argv[2]);

    const fs::path root = fs::current_path() / "scratch" / ("console_event_" + wanted);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root / "work");
    if (!CopyFileW(from_build(argv[3]).c_str(), (root / "work" / "zok.EXE").c_str(), FALSE))
        return fail("stand-in not copied: error " + std::to_string(GetLastError()));
    std::ofstream(root / "work" / "ZOK.DFT", std::ios::binary)
        .write(zok::data::abcd_offset_0, static_cast<std::streamsize>(zok::data::abcd_offset_0_size));

    // A console of this check's own, whose events it survives.
    FreeConsole();
    if (!AllocConsole())
        return fail("no console: error " + std::to_string(GetLastError()));
    SetConsoleCtrlHandler(take_it, TRUE);

    SetEnvironmentVariableW(L"ZOK_CTRL", L"ignore");
    SetEnvironmentVariableW(L"ZOK_STARTED", (root / "started").c_str());
    SetEnvironmentVariableW(L"ZOK_RECORD", (root / "record").c_str());
    SetEnvironmentVariableW(L"ZOK_STATUS", L"23");
    std::wstring command = L"\"" + launcher + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // In this console's own process group, as a user's command is.
    if (!CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        (root / "work").c_str(), &si, &pi))
        return fail("launcher not started: error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);

    int status = 0;
    const ULONGLONG give_up = GetTickCount64() + 20000;
    while (!fs::exists(root / "started") && WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT &&
           GetTickCount64() < give_up) {
    }
    if (!fs::exists(root / "started")) {
        TerminateProcess(pi.hProcess, 99);
        status = fail("the program never started");
    } else if (!GenerateConsoleCtrlEvent(event, 0)) {
        const DWORD e = GetLastError();
        WaitForSingleObject(pi.hProcess, 20000);
        std::printf("the system sends no %s here (GenerateConsoleCtrlEvent: error %lu)\n",
                    brk ? "Ctrl-Break" : "Ctrl-C", e);
        status = 77;
    } else {
        if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);
            status = fail("the launcher did not end");
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        const std::string record = slurp(root / "record");
        std::printf("launcher ended with %lu; the program recorded:\n%s", code, record.c_str());
        if (code != 23)
            status = fail("the launcher ended with " + std::to_string(code) + ", not the program's 23");
        else if (record.find("\nctrl=" + wanted + "\n") == std::string::npos)
            status = fail("the program did not record the event alone");
    }
    CloseHandle(pi.hProcess);
    if (status == 0) {
        std::printf("passed: %s\n", brk ? "Ctrl-Break" : "Ctrl-C");
        fs::remove_all(root, ignored);
    }
    return status;
}

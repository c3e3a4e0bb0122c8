// Stands in for zok.EXE in the Windows end-to-end tests. Writes what it was
// given to stand_in.txt in its current directory, ZOK.DFT as it found it
// there, and a line to standard output; then exits with ZOK_STATUS, a full
// 32-bit number. With ZOK_HANG set it first writes its process id to that
// file and waits to be ended; with ZOK_SPAWN set too, it first starts a
// copy of itself that does the same with that file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

int main()
{
    std::string line1 = "(none)";
    if (std::FILE* dft = std::fopen("ZOK.DFT", "rb")) {
        char buf[256] = "";
        if (std::fgets(buf, sizeof buf, dft) != nullptr)
            line1 = std::string(buf).substr(0, std::string(buf).find_first_of("\r\n"));
        std::fclose(dft);
    }
    if (std::FILE* f = std::fopen("stand_in.txt", "wb")) {
        std::fprintf(f, "command=%s\nprobe=%s\nline1=%s\n", utf8(GetCommandLineW()).c_str(),
                     variable(L"ZOK_PROBE").c_str(), line1.c_str());
        std::fclose(f);
    }
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "stand-in out\r\n", 14, &wrote, nullptr);

    const std::string hang = variable(L"ZOK_HANG");
    const std::string spawn = variable(L"ZOK_SPAWN");
    if (hang != "(unset)" && spawn != "(unset)") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        wchar_t command[] = L"stand_in";
        SetEnvironmentVariableA("ZOK_HANG", spawn.c_str());
        SetEnvironmentVariableA("ZOK_SPAWN", nullptr);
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

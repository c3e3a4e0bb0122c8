// What the Windows test programs share: UTF-8 and UTF-16 each way, and the
// paths the build gives them, which are the host's.
#pragma once

#include <windows.h>

#include <string>

namespace zok_windows_test {

inline std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w)
{
    const int size = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), size, s.data(), n, nullptr, nullptr);
    return s;
}

// A path the build gave in its own terms: under Wine, the host's root is Z:.
inline std::wstring from_build(const char* path)
{
    std::wstring w = wide(path);
    if (!w.empty() && w[0] == L'/')
        w.insert(0, L"Z:");
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

}  // namespace zok_windows_test

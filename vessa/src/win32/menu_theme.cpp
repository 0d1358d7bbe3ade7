#include "win32/menu_theme.h"

#include <windows.h>

namespace vessa::win32 {
namespace {

// uxtheme's preferred app mode, exported by ordinal only. "Allow dark" gives menus the dark
// theme while apps use the dark theme, and the light one otherwise.
enum class PreferredAppMode : int { Default = 0, AllowDark = 1 };
using SetPreferredAppMode = PreferredAppMode(WINAPI*)(PreferredAppMode);
using FlushMenuThemes = void(WINAPI*)();
constexpr WORD kSetPreferredAppModeOrdinal = 135;
constexpr WORD kFlushMenuThemesOrdinal = 136;
// Windows 10 1903: the first build whose ordinal 135 is SetPreferredAppMode (1809's is another
// function with another argument).
constexpr DWORD kFirstBuild = 18362;

DWORD windows_build() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return 0;
    }
    auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return get != nullptr && get(&info) == 0 ? info.dwBuildNumber : 0;
}

struct MenuThemeCalls {
    SetPreferredAppMode set_mode = nullptr;
    FlushMenuThemes flush = nullptr;
};

MenuThemeCalls menu_theme_calls() {
    MenuThemeCalls calls;
    if (windows_build() < kFirstBuild) {
        return calls;
    }
    HMODULE uxtheme = ::LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (uxtheme == nullptr) {
        return calls;
    }
    calls.set_mode = reinterpret_cast<SetPreferredAppMode>(reinterpret_cast<void*>(
        ::GetProcAddress(uxtheme, MAKEINTRESOURCEA(kSetPreferredAppModeOrdinal))));
    calls.flush = reinterpret_cast<FlushMenuThemes>(reinterpret_cast<void*>(
        ::GetProcAddress(uxtheme, MAKEINTRESOURCEA(kFlushMenuThemesOrdinal))));
    if (calls.set_mode == nullptr || calls.flush == nullptr) {
        return {};
    }
    return calls;  // uxtheme stays loaded for the program's life
}

}  // namespace

bool follow_system_menu_theme() {
    static const MenuThemeCalls calls = menu_theme_calls();
    if (calls.set_mode == nullptr) {
        return false;
    }
    calls.set_mode(PreferredAppMode::AllowDark);
    calls.flush();
    return true;
}

}  // namespace vessa::win32

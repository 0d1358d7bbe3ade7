/*
 * Builds Windows icons from RGBA pixel buffers and reads the per-user dark-theme setting.
 * icon_from_rgba copies the pixels, swapping channels to BGRA, into a 32-bit top-down DIB section,
 * pairs it with a monochrome mask and passes both to CreateIconIndirect. It then deletes its own
 * two bitmaps, which the new icon does not need. apps_use_dark_theme reads one registry DWORD.
 */
#include "win32/icon.h"

#include <cstring>

namespace vessa::win32 {

HICON icon_from_rgba(std::span<const unsigned char> rgba, int width, int height) {
    // The sizes are multiplied as size_t so that int cannot overflow: a 16×16 icon needs exactly
    // 1024 bytes.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // top-down rows, as the pixels come
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (colour == nullptr || bits == nullptr) {
        return nullptr;
    }
    // With 32-bit pixels every DIB row is exactly width*4 bytes, so the buffer can be filled in
    // one linear pass.
    auto* out = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out[i + 0] = rgba[i + 2];  // B
        out[i + 1] = rgba[i + 1];  // G
        out[i + 2] = rgba[i + 0];  // R
        out[i + 3] = rgba[i + 3];  // A
    }
    // The mask is unused for a 32-bit icon with alpha but must exist.
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

bool apps_use_dark_theme() {
    // Starts at 1, so a missing value or failed read means the light theme; only a successful read
    // of 0 reports dark.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

}  // namespace vessa::win32

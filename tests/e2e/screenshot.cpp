#include "screenshot.h"

#include <stdio.h>

#include <vector>

namespace {

unsigned Crc32(const unsigned char *data, size_t length, unsigned crc = 0)
{
    static unsigned table[256];
    if (!table[1]) {
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBigEndian(std::vector<unsigned char> &out, unsigned value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void PutChunk(std::vector<unsigned char> &png, const char *type, const std::vector<unsigned char> &data)
{
    PutBigEndian(png, static_cast<unsigned>(data.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PutBigEndian(png, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks: simple and exact.
std::vector<unsigned char> StoredZlib(const std::vector<unsigned char> &raw)
{
    std::vector<unsigned char> out = {0x78, 0x01};
    size_t at = 0;
    do {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        out.push_back(at + n == raw.size() ? 1 : 0);
        out.push_back(static_cast<unsigned char>(n));
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(~n));
        out.push_back(static_cast<unsigned char>(~n >> 8));
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    } while (at < raw.size());
    unsigned a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(out, (b << 16) | a);
    return out;
}

}  // namespace

bool WindowOnTop(HWND window)
{
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    int closeBoxX = rect.right - GetSystemMetrics(SM_CXSIZE) / 2 - GetSystemMetrics(SM_CXDLGFRAME);
    int closeBoxY = rect.top + GetSystemMetrics(SM_CYSIZE) / 2 + GetSystemMetrics(SM_CYDLGFRAME);
    const POINT points[] = {
        {rect.left + 2, rect.top + 2},     {rect.right - 3, rect.top + 2},
        {rect.left + 2, rect.bottom - 3},  {rect.right - 3, rect.bottom - 3},
        {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}, {closeBoxX, closeBoxY},
    };
    for (const POINT &point : points) {
        HWND shown = WindowFromPoint(point);
        if (!shown || GetAncestor(shown, GA_ROOT) != window) return false;
    }
    return true;
}

bool CaptureWindow(HWND window, Picture *picture)
{
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;

    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();

    if (copied) {
        int stride = (width * 3 + 3) & ~3;
        const unsigned char *pixels = static_cast<const unsigned char *>(bits);
        picture->width = width;
        picture->height = height;
        picture->rgb.clear();
        picture->rgb.reserve(static_cast<size_t>(height) * width * 3);
        for (int y = 0; y < height; ++y) {
            const unsigned char *row = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                picture->rgb.push_back(row[3 * x + 2]);
                picture->rgb.push_back(row[3 * x + 1]);
                picture->rgb.push_back(row[3 * x]);
            }
        }
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return copied != FALSE;
}

bool SavePng(const Picture &picture, const std::string &path)
{
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(picture.height) * (picture.width * 3 + 1));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);    // no filter
        auto row = picture.rgb.begin() + static_cast<size_t>(y) * picture.width * 3;
        raw.insert(raw.end(), row, row + picture.width * 3);
    }
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBigEndian(header, static_cast<unsigned>(picture.width));
    PutBigEndian(header, static_cast<unsigned>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8-bit RGB
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", {});

    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, NULL);
    CloseHandle(file);
    return written == png.size();
}

bool CloseBoxShowsCross(HWND window, const Picture &picture, std::string *why)
{
    // Where the caption draws its close box: inside the frame, the last
    // button-wide stretch of the caption, less the 2 pixels the caption keeps
    // free around it and the 2-pixel raised edge of the button itself.
    WINDOWINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetWindowInfo(window, &info)) {
        *why = "no window information";
        return false;
    }
    int right = picture.width - static_cast<int>(info.cxWindowBorders) - 2 - 2;
    int left = picture.width - static_cast<int>(info.cxWindowBorders) - GetSystemMetrics(SM_CXSIZE) + 2;
    int top = static_cast<int>(info.cyWindowBorders) + 2 + 2;
    int bottom = static_cast<int>(info.cyWindowBorders) + GetSystemMetrics(SM_CYSIZE) - 2 - 2;
    if (left < 0 || top < 0 || right > picture.width || bottom > picture.height || left >= right || top >= bottom) {
        *why = "no close box in the picture";
        return false;
    }
    auto dark = [&picture](int x, int y) {
        const unsigned char *pixel = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
        return pixel[0] + pixel[1] + pixel[2] < 3 * 100;
    };
    // The glyph's bounding box, then how much of it matches its mirror images.
    int x0 = right, x1 = left - 1, y0 = bottom, y1 = top - 1, inked = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (!dark(x, y)) continue;
            ++inked;
            x0 = x < x0 ? x : x0;
            x1 = x > x1 ? x : x1;
            y0 = y < y0 ? y : y0;
            y1 = y > y1 ? y : y1;
        }
    }
    int acrossMatch = 0, downMatch = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!dark(x, y)) continue;
            acrossMatch += dark(x0 + x1 - x, y);
            downMatch += dark(x, y0 + y1 - y);
        }
    }
    char text[160];
    snprintf(text, sizeof(text), "%d dark pixels in %d by %d, %d%% the same mirrored left to right, %d%% top to bottom",
             inked, x1 - x0 + 1, y1 - y0 + 1, inked ? 100 * acrossMatch / inked : 0,
             inked ? 100 * downMatch / inked : 0);
    *why = text;
    // A cross fills a square; 90% allows for a pixel of rounding at its ends.
    return inked >= 8 && x1 - x0 == y1 - y0 && 10 * acrossMatch >= 9 * inked && 10 * downMatch >= 9 * inked;
}

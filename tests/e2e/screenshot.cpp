#include "screenshot.h"

#include <stdio.h>
#include <stdlib.h>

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

namespace {

const DWORD kPaintPollMs = 20;
// Once the window's thread is idle it has handed its pixels to the display;
// this is the time the display is given to show them.
const DWORD kDisplaySettleMs = 60;
const DWORD kThreadAnswerMs = 5000;

// A push button's black frame, raised edge and dotted focus mark lie within
// this many pixels of its rectangle; so does the gap after a check box's box.
const int kButtonEdge = 5;
// A pixel of a text's colour, less the paler rim the smoothing leaves.
const int kInkDistance = 3 * 100;
// The pixels a character of the dialog font takes, and how many of them at
// least its strokes ink: a full stop inks few, most letters many more.
const int kCharacterCell = 7 * 15;
const int kInkPerCharacter = 4;

BOOL CALLBACK AddControl(HWND control, LPARAM parameter)
{
    reinterpret_cast<std::vector<HWND> *>(parameter)->push_back(control);
    return TRUE;
}

std::vector<HWND> Controls(HWND window)
{
    std::vector<HWND> controls;
    EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

std::string TextOf(HWND window)
{
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

bool SameControls(const std::vector<ControlSeen> &a, const std::vector<ControlSeen> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].text != b[i].text || !EqualRect(&a[i].area, &b[i].area)) return false;
    }
    return true;
}

// Whether the window's thread has handled everything sent to it before now,
// and whether the program's main thread waits for input: a Wine thread hands
// what it painted to the display just before it waits.
bool ThreadsCaughtUp(HWND window, HANDLE process, std::string *why)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kThreadAnswerMs, &result)) {
        *why = "the window's thread did not answer";
        return false;
    }
    DWORD idle = WaitForInputIdle(process, kThreadAnswerMs);
    if (idle != 0) {
        *why = idle == WAIT_TIMEOUT ? "the program never waited for input" : "the program's input state is unknown";
        return false;
    }
    return true;
}

bool IsPushButton(const ControlSeen &control)
{
    LONG type = control.style & BS_TYPEMASK;
    return control.className == "Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsCheckBox(const ControlSeen &control)
{
    LONG type = control.style & BS_TYPEMASK;
    return control.className == "Button" &&
           (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
            type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

// A group box draws its frame and caption behind the controls it holds.
bool IsGroupBox(const ControlSeen &control)
{
    return control.className == "Button" && (control.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// The characters a control draws: no blanks, and no mnemonic marks.
int DrawnCharacters(const std::string &text)
{
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        if (c == '&') ++i;
        if (c > ' ') ++count;
    }
    return count;
}

// The part of a control's rectangle where only its own text can be: no other
// control but a group box lies over it, and neither a push button's edges and focus mark nor
// a check box's box.
bool OwnPixel(const std::vector<ControlSeen> &controls, size_t which, int x, int y)
{
    const ControlSeen &control = controls[which];
    RECT own = control.area;
    if (IsPushButton(control)) InflateRect(&own, -kButtonEdge, -kButtonEdge);
    if (IsCheckBox(control)) own.left += GetSystemMetrics(SM_CXMENUCHECK) + kButtonEdge;
    POINT point = {x, y};
    if (!PtInRect(&own, point)) return false;
    for (size_t other = 0; other < controls.size(); ++other)
        if (other != which && !IsGroupBox(controls[other]) && PtInRect(&controls[other].area, point)) return false;
    return true;
}

}  // namespace

std::vector<ControlSeen> SeeControls(HWND window)
{
    std::vector<ControlSeen> seen;
    RECT frame;
    if (!GetWindowRect(window, &frame)) return seen;
    for (HWND control : Controls(window)) {
        if (!IsWindowVisible(control)) continue;
        ControlSeen one;
        one.window = control;
        one.id = GetDlgCtrlID(control);
        char name[64] = {};
        GetClassNameA(control, name, sizeof(name));
        one.className = name;
        one.style = GetWindowLongA(control, GWL_STYLE);
        GetWindowRect(control, &one.area);
        OffsetRect(&one.area, -frame.left, -frame.top);
        one.text = TextOf(control);
        seen.push_back(one);
    }
    return seen;
}

bool PaintPending(HWND window)
{
    if (GetUpdateRect(window, NULL, FALSE)) return true;
    for (HWND control : Controls(window))
        if (IsWindowVisible(control) && GetUpdateRect(control, NULL, FALSE)) return true;
    return false;
}

bool CapturePainted(HWND window, HANDLE process, DWORD timeoutMs, Picture *picture,
                    std::vector<ControlSeen> *controls, std::string *why)
{
    DWORD start = GetTickCount();
    Picture previous;
    std::vector<ControlSeen> previousControls;
    std::string previousCaption;
    bool havePrevious = false;
    int captures = 0;
    *why = "the window never stopped painting";
    while (GetTickCount() - start < timeoutMs) {
        if (!IsWindow(window)) {
            *why = "the window went away";
            return false;
        }
        if (PaintPending(window) || !ThreadsCaughtUp(window, process, why) || PaintPending(window)) {
            havePrevious = false;
            Sleep(kPaintPollMs);
            continue;
        }
        Sleep(kDisplaySettleMs);
        std::vector<ControlSeen> seen = SeeControls(window);
        std::string caption = TextOf(window);
        Picture shot;
        if (!CaptureWindow(window, &shot)) {
            *why = "nothing could be captured";
            return false;
        }
        ++captures;
        // The same picture of the same texts twice, the window idle before
        // each: the display has stopped changing.
        if (havePrevious && shot.width == previous.width && shot.height == previous.height &&
            shot.rgb == previous.rgb && caption == previousCaption && SameControls(seen, previousControls)) {
            *picture = shot;
            *controls = seen;
            char text[80];
            snprintf(text, sizeof(text), "painted and still after %lu ms, %d captures",
                     static_cast<unsigned long>(GetTickCount() - start), captures);
            *why = text;
            return true;
        }
        previous = shot;
        previousControls = seen;
        previousCaption = caption;
        havePrevious = true;
    }
    return false;
}

bool TextsDrawn(const Picture &picture, const std::vector<ControlSeen> &controls, std::vector<std::string> *lines)
{
    bool all = true;
    for (size_t which = 0; which < controls.size(); ++which) {
        const ControlSeen &control = controls[which];
        int characters = DrawnCharacters(control.text);
        if (characters == 0) continue;
        COLORREF ink = GetSysColor(control.className == "Button" ? COLOR_BTNTEXT : COLOR_WINDOWTEXT);
        int own = 0, inked = 0;
        for (int y = control.area.top < 0 ? 0 : control.area.top; y < control.area.bottom && y < picture.height; ++y) {
            for (int x = control.area.left < 0 ? 0 : control.area.left; x < control.area.right && x < picture.width;
                 ++x) {
                if (!OwnPixel(controls, which, x, y)) continue;
                ++own;
                const unsigned char *pixel = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
                int distance = abs(pixel[0] - GetRValue(ink)) + abs(pixel[1] - GetGValue(ink)) +
                               abs(pixel[2] - GetBValue(ink));
                inked += distance < kInkDistance;
            }
        }
        // No more characters than the control's own part can hold.
        int fit = own / kCharacterCell;
        int expected = kInkPerCharacter * (characters < fit ? characters : fit);
        // Text leaves most of its control's ground bare: a window filled
        // with the text's colour, as an unpainted one may be, shows none.
        bool drawn = inked >= expected && inked > 0 && 2 * inked < own;
        all = all && drawn;
        char line[1200];
        snprintf(line, sizeof(line), "\"%s\" (%s %d): %d ink pixels for %d characters, at least %d wanted%s",
                 control.text.c_str(), control.className.c_str(), control.id, inked, characters, expected,
                 drawn ? "" : ": NOT drawn");
        lines->push_back(line);
    }
    return all;
}

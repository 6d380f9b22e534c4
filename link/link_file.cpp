#include "link_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

BOOL MakeSessionToken(SessionToken token)
{
    return MakeRelayToken(token);
}

namespace {

// Characters that change how a terminal shows what follows them, or that show
// nothing: control characters and line separators, the bidirectional
// controls (marks, embeddings, overrides, isolates) and the zero-width ones.
BOOL HidesOrReorders(WCHAR c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
           c == 0xFEFF;
}

BOOL IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
BOOL IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string PrintableName(const WCHAR *name)
{
    std::wstring safe(name);
    for (size_t i = 0; i < safe.size(); ++i) {
        WCHAR &c = safe[i];
        if (IsHighSurrogate(c) && i + 1 < safe.size() && IsLowSurrogate(safe[i + 1])) {
            ++i;  // a pair is one character, kept
            continue;
        }
        // A lone half of a pair is no character at all.
        if (HidesOrReorders(c) || IsHighSurrogate(c) || IsLowSurrogate(c)) c = L'?';
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, NULL, 0, NULL, NULL);
    if (size <= 1) return std::string();
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, &text[0], size, NULL, NULL);
    text.resize(size - 1);
    return text;
}

std::string LinkFileText(unsigned short port, const char *token, const WCHAR *deviceName)
{
    return FormatRelayFile(port, token, PrintableName(deviceName));
}


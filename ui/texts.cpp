#include "texts.h"

namespace {

const TextId kTextIds[] = {
#define SETUP_TEXT_ID(id, number, words) id,
    SETUP_TEXTS(SETUP_TEXT_ID)
#undef SETUP_TEXT_ID
};
const int kTextCount = sizeof(kTextIds) / sizeof(kTextIds[0]);

// Every text fits its buffer with its terminator.
#define SETUP_TEXT_FITS(id, number, words) \
    static_assert(sizeof(words) <= kTextSize, #id " is longer than a text buffer holds");
SETUP_TEXTS(SETUP_TEXT_FITS)
#undef SETUP_TEXT_FITS

// Written by LoadTexts at start; read by every dialog and message box.
char s_texts[kTextCount][kTextSize];

}  // namespace

void LoadTexts()
{
    HINSTANCE self = GetModuleHandleA(NULL);
    for (int i = 0; i < kTextCount; ++i)
        LoadStringA(self, kTextIds[i], s_texts[i], kTextSize);
}

// Every TextId is in kTextIds: only a cast can make one that is not.
const char *Text(TextId id)
{
    for (int i = 0; i < kTextCount; ++i)
        if (kTextIds[i] == id) return s_texts[i];
    return "";
}

void SetDialogTexts(HWND dialog, TextId caption, const ControlText *texts, int count)
{
    SetWindowTextA(dialog, Text(caption));
    for (int i = 0; i < count; ++i)
        SetDlgItemTextA(dialog, texts[i].control, Text(texts[i].text));
}

void ShowError(HWND owner, TextId id)
{
    ShowErrorText(owner, Text(id));
}

void WideText(TextId id, WCHAR *wide, int size)
{
    if (!MultiByteToWideChar(CP_ACP, 0, Text(id), -1, wide, size) && size > 0) wide[0] = L'\0';
}

void ShowErrorText(HWND owner, const char *text)
{
    WCHAR wide[1024];
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 1024)) wide[0] = L'\0';
    ShowErrorTextW(owner, wide);
}

void ShowErrorTextW(HWND owner, const WCHAR *text)
{
    WCHAR caption[kTextSize];
    WideText(IDS_ERROR, caption, kTextSize);
    MessageBoxW(owner, text, caption, MB_OK);
}

/*
 * Lays a dialog's description out as one run of 16-bit words: the header, the caption, an optional
 * font, then an entry for each control. The helpers append to the same vector, so the order of the
 * calls is the layout, and a field moved or left out shifts all that follows.
 */
#include "tests/support/dialog_template.h"

namespace {

// The low word goes first, as a DWORD lies in memory: 0x50000001 becomes 0001, 5000.
void PutDword(std::vector<WORD> *words, DWORD value)
{
    words->push_back(LOWORD(value));
    words->push_back(HIWORD(value));
}

void PutText(std::vector<WORD> *words, const wchar_t *text)
{
    for (; *text; ++text) words->push_back(static_cast<WORD>(*text));
    words->push_back(0);
}

// Every control's entry starts on a DWORD boundary of the template.
void AlignToDword(std::vector<WORD> *words)
{
    // An odd count of words ends halfway through a DWORD, so one word of padding is enough.
    if (words->size() % 2) words->push_back(0);
}

}  // namespace

std::vector<WORD> DialogTemplate(const TemplateDialog &dialog)
{
    std::vector<WORD> words;
    // DS_SETFONT announces the point size and typeface after the caption, so the flag and those
    // fields depend on the same test.
    PutDword(&words, dialog.style | (dialog.font ? DS_SETFONT : 0));
    PutDword(&words, 0);  // extended style
    words.push_back(static_cast<WORD>(dialog.controls.size()));
    for (short v : {short(0), short(0), dialog.cx, dialog.cy}) words.push_back(static_cast<WORD>(v));
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    PutText(&words, dialog.caption);
    if (dialog.font) {
        words.push_back(dialog.pointSize);
        PutText(&words, dialog.font);
    }
    for (const TemplateControl &control : dialog.controls) {
        AlignToDword(&words);
        PutDword(&words, control.style | WS_CHILD | WS_VISIBLE);
        PutDword(&words, 0);
        for (short v : {control.x, control.y, control.cx, control.cy}) words.push_back(static_cast<WORD>(v));
        words.push_back(control.id);
        if (control.className) {
            PutText(&words, control.className);
        } else {
            words.push_back(0xFFFF);  // a predefined class by atom
            words.push_back(control.classAtom);
        }
        PutText(&words, control.text);
        words.push_back(0);  // no creation data
    }
    return words;
}

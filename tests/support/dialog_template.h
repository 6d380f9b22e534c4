// Dialog templates built in memory, for a dialog a test program shows without
// a resource of its own: the layout DialogBoxIndirectParam reads.
#ifndef TESTS_DIALOG_TEMPLATE_H
#define TESTS_DIALOG_TEMPLATE_H

#include <windows.h>

#include <vector>

const WORD kButtonClass = 0x0080;
const WORD kStaticClass = 0x0082;

struct TemplateControl {
    WORD classAtom;
    WORD id;
    short x, y, cx, cy;   // dialog units
    DWORD style;          // WS_CHILD | WS_VISIBLE are added, as a resource's CONTROL does
    const wchar_t *text;
    const wchar_t *className = NULL;  // a class by name instead of the atom
};

struct TemplateDialog {
    DWORD style;
    const wchar_t *caption;
    short cx, cy;
    const wchar_t *font;   // with DS_SETFONT when not NULL
    WORD pointSize;
    std::vector<TemplateControl> controls;
};

// The words of the template; its data() is what the dialog functions take.
std::vector<WORD> DialogTemplate(const TemplateDialog &dialog);

#endif

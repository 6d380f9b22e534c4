/*
 * Copies string resources into a fixed table, one row per listed id, and looks them up by the id's
 * position in that list, so row i belongs to id i.
 */
#include "texts.h"

#include "../resources/resource.h"

namespace {

const UINT kTextIds[] = {
    IDS_OPTIONS_CAPTION, IDS_SELECT_COMPONENTS, IDS_MEMORY_NEEDED, IDS_MEMORY_AVAILABLE,
    IDS_INVERT_SELECTIONS, IDS_OK, IDS_CANCEL, IDS_TRANSFER_CAPTION, IDS_FROM, IDS_TO,
    IDS_WARNING, IDS_PRESS_RESET, IDS_ERROR, IDS_CANNOT_CONNECT, IDS_WRONG_VERSION,
    IDS_STORAGE_NOT_ENOUGH, IDS_WRONG_LANGUAGE, IDS_FILES_NOT_COPIED, IDS_COMPONENT_NOT_FOUND,
    IDS_SERIAL,
};
const int kTextCount = sizeof(kTextIds) / sizeof(kTextIds[0]);
// Bytes per row including the terminating null; LoadStringA cuts a longer text to fit.
const int kTextSize = 100;

// Written by LoadTexts at start; read by every dialog and message box.
char s_texts[kTextCount][kTextSize];

}  // namespace

void LoadTexts()
{
    HINSTANCE self = GetModuleHandleA(NULL);
    // A failed load leaves its row as static storage began, all zeros, which reads as an empty
    // string.
    for (int i = 0; i < kTextCount; ++i)
        LoadStringA(self, kTextIds[i], s_texts[i], kTextSize);
}

const char *Text(UINT id)
{
    for (int i = 0; i < kTextCount; ++i)
        if (kTextIds[i] == id) return s_texts[i];
    return "";
}

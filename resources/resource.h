#ifndef SETUP_RESOURCE_H
#define SETUP_RESOURCE_H

/* Dialogs */
#define IDD_OPTIONS                 101
#define IDD_TRANSFER                102

/* Controls of the Setup Options dialog (OK and Cancel are IDOK and IDCANCEL) */
#define IDC_INVERT_SELECTIONS       1005
#define IDC_MEMORY_NEEDED           1013
#define IDC_MEMORY_AVAILABLE        1014
#define IDC_COMPONENTS_GROUP        1015
#define IDC_MEMORY_NEEDED_LABEL     1016
#define IDC_MEMORY_AVAILABLE_LABEL  1017
#define IDC_SERIAL                  1020
#define IDC_COMPONENT_SIZE          1021

/* Controls of the Transfer dialog (Cancel is IDCANCEL) */
#define IDC_FROM_FIELD              1009
#define IDC_TO_FIELD                1010
#define IDC_FROM_LABEL              1018
#define IDC_TO_LABEL                1019

/* Strings: the text catalogue, each text's id, number and words, once.
   setup.rc makes the string table of it, LoadTexts loads every text of it, and
   in C++ each id is a TextId: an id that is not here does not compile. A text
   has at most 99 characters. */
#define SETUP_TEXTS(TEXT) \
    TEXT(IDS_OPTIONS_CAPTION,     11004, "Vardex Setup Options") \
    TEXT(IDS_SELECT_COMPONENTS,   11005, "Select Components to Setup") \
    TEXT(IDS_MEMORY_NEEDED,       11007, "Memory Needed") \
    TEXT(IDS_MEMORY_AVAILABLE,    11008, "Memory Available ") \
    TEXT(IDS_INVERT_SELECTIONS,   11009, "Invert Selections") \
    TEXT(IDS_OK,                  11010, "OK") \
    TEXT(IDS_CANCEL,              11011, "Cancel") \
    TEXT(IDS_TRANSFER_CAPTION,    11012, "Transferring data from Desktop PC to PsPC") \
    TEXT(IDS_FROM,                11013, "From") \
    TEXT(IDS_TO,                  11014, "To") \
    TEXT(IDS_WARNING,             11015, "Warning") \
    TEXT(IDS_PRESS_RESET,         11016, "Please press the RESET button of PsPC to resume operation") \
    TEXT(IDS_ERROR,               11017, "Error") \
    TEXT(IDS_CANNOT_CONNECT,      11018, "Cannot connect to PsPC.\r\nPlease check your mobile device link.") \
    TEXT(IDS_WRONG_VERSION,       11019, "The device version is not correct.") \
    TEXT(IDS_STORAGE_NOT_ENOUGH,  11020, "The storage memory of PsPC is not enough.") \
    TEXT(IDS_WRONG_LANGUAGE,      11021, "The device language is not correct.") \
    TEXT(IDS_FILES_NOT_COPIED,    11022, "%u file(s) could not be copied to PsPC.") \
    TEXT(IDS_COMPONENT_NOT_FOUND, 11023, "The component was not found in .\\%s below %s.\r\nPlease start setup.exe in the folder that holds %s.") \
    TEXT(IDS_COPY_INCOMPLETE,     11024, "The copy of %s on PsPC is incomplete.\r\nConnect PsPC and run setup again before you press RESET.") \
    TEXT(IDS_SERIAL,              11025, "Serial") \
    TEXT(IDS_CANCELLED_MIDWAY,    11026, "Setup was cancelled before every file was copied to PsPC.") \
    TEXT(IDS_CANCELLED_WHAT_TO_DO, 11027, "Run setup again to finish, or setup /restore to put PsPC back, before you press RESET.") \
    TEXT(IDS_RESTORE_QUESTION,    11028, "Put back the files setup replaced on PsPC and remove the files it added?") \
    TEXT(IDS_CHANGED_SINCE,       11029, "%s was changed since setup installed it; it was left as it is.") \
    TEXT(IDS_NO_RECORD,           11030, "Setup has no record of an installation on PsPC. Nothing was changed.") \
    TEXT(IDS_FILES_LEFT,          11031, "%u file(s) on PsPC were left as they are.") \
    TEXT(IDS_RECORD_UNREADABLE,   11032, "Setup could not read its record \\Temp\\vdxSetup.dat on PsPC, so nothing was changed.") \
    TEXT(IDS_RESTORE_UNFINISHED,  11033, "Not every file is back on PsPC. Connect PsPC and run setup /restore again.") \
    TEXT(IDS_NO_LINK_SOFTWARE,    11034, "This PC has no device connection software.\r\nInstall ActiveSync or Windows Mobile Device Center.")

#ifndef RC_INVOKED
enum TextId : unsigned {
#define SETUP_TEXT_ID(id, number, words) id = number,
    SETUP_TEXTS(SETUP_TEXT_ID)
#undef SETUP_TEXT_ID
};
#endif

#endif

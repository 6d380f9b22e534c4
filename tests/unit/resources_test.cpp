// The catalogue and the two dialog templates, read back from setup.exe itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/catalogue.h"
#include "tests/support/test_support.h"

namespace {

HMODULE SetupModule()
{
    static HMODULE module = LoadLibraryExA((ProgramFolder() + "setup.exe").c_str(), NULL,
                                           LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

// The one place that states the catalogue's words: every other test takes a
// text from the catalogue by its name (tests/support/catalogue.h), so a
// changed text fails here alone, named.
#define NAMED(id) id, #id
TEST(Catalogue, EveryTextIsExact)
{
    const CatalogueEntry cases[] = {
        {NAMED(IDS_OPTIONS_CAPTION), "Vardex Setup Options"},
        {NAMED(IDS_SELECT_COMPONENTS), "Select Components to Setup"},
        {NAMED(IDS_MEMORY_NEEDED), "Memory Needed"},
        {NAMED(IDS_MEMORY_AVAILABLE), "Memory Available "},
        {NAMED(IDS_INVERT_SELECTIONS), "Invert Selections"},
        {NAMED(IDS_OK), "OK"},
        {NAMED(IDS_CANCEL), "Cancel"},
        {NAMED(IDS_TRANSFER_CAPTION), "Transferring data from Desktop PC to PsPC"},
        {NAMED(IDS_FROM), "From"},
        {NAMED(IDS_TO), "To"},
        {NAMED(IDS_WARNING), "Warning"},
        {NAMED(IDS_PRESS_RESET), "Please press the RESET button of PsPC to resume operation"},
        {NAMED(IDS_ERROR), "Error"},
        {NAMED(IDS_CANNOT_CONNECT), "Cannot connect to PsPC.\r\nPlease check your mobile device link."},
        {NAMED(IDS_WRONG_VERSION), "The device version is not correct."},
        {NAMED(IDS_STORAGE_NOT_ENOUGH), "The storage memory of PsPC is not enough."},
        {NAMED(IDS_WRONG_LANGUAGE), "The device language is not correct."},
        {NAMED(IDS_FILES_NOT_COPIED), "%u file(s) could not be copied to PsPC."},
        {NAMED(IDS_COMPONENT_NOT_FOUND), "The component was not found in .\\%s below %s.\r\n"
                "Please start setup.exe in the folder that holds %s."},
        {NAMED(IDS_COPY_INCOMPLETE), "The copy of %s on PsPC is incomplete.\r\n"
                "Connect PsPC and run setup again before you press RESET."},
        {NAMED(IDS_SERIAL), "Serial"},
        {NAMED(IDS_CANCELLED_MIDWAY), "Setup was cancelled before every file was copied to PsPC."},
        {NAMED(IDS_CANCELLED_WHAT_TO_DO),
                "Run setup again to finish, or setup /restore to put PsPC back, before you press RESET."},
        {NAMED(IDS_RESTORE_QUESTION), "Put back the files setup replaced on PsPC and remove the files it added?"},
        {NAMED(IDS_CHANGED_SINCE), "%s was changed since setup installed it; it was left as it is."},
        {NAMED(IDS_NO_RECORD), "Setup has no record of an installation on PsPC. Nothing was changed."},
        {NAMED(IDS_FILES_LEFT), "%u file(s) on PsPC were left as they are."},
        {NAMED(IDS_RECORD_UNREADABLE),
                "Setup could not read its record \\Temp\\vdxSetup.dat on PsPC, so nothing was changed."},
        {NAMED(IDS_RESTORE_UNFINISHED), "Not every file is back on PsPC. Connect PsPC and run setup /restore again."},
        {NAMED(IDS_NO_LINK_SOFTWARE), "This PC has no device connection software.\r\n"
                "Install ActiveSync or Windows Mobile Device Center."},
    };
    ASSERT_TRUE(SetupModule());
    for (const CatalogueEntry &c : cases) {
        EXPECT_STREQ(TextOf(c.id), c.words) << c.name << " (" << c.id << ") in the catalogue";
        char buffer[100] = {};
        int length = LoadStringA(SetupModule(), c.id, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.words) << c.name << " (" << c.id << ") in setup.exe";
        EXPECT_EQ(length, static_cast<int>(strlen(c.words))) << c.name;
    }
    for (const CatalogueEntry &text : kCatalogue) {
        bool stated = false;
        for (const CatalogueEntry &c : cases) stated = stated || c.id == text.id;
        EXPECT_TRUE(stated) << text.name << " (" << text.id << ") has no words stated here";
    }
}
#undef NAMED

// String tables are named by block number, not by text, so the name pointer itself carries the
// number. The vector comes in through the LONG_PTR parameter, and returning TRUE keeps the
// enumeration going.
BOOL CALLBACK NoteStringBlock(HMODULE, LPCSTR, LPSTR name, LONG_PTR blocks)
{
    reinterpret_cast<std::vector<UINT> *>(blocks)->push_back(
        static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
    return TRUE;
}

// The string table in setup.exe is the catalogue, word for word as the
// program's own code reads it: no text of it is missing or cut, and no string
// outside it (a gap between its ids included) holds a text.
TEST(Catalogue, TheStringTableHoldsTheCatalogueAndNothingElse)
{
    ASSERT_TRUE(SetupModule());
    std::vector<UINT> blocks;
    EnumResourceNamesA(SetupModule(), RT_STRING, NoteStringBlock,
                       reinterpret_cast<LONG_PTR>(&blocks));
    ASSERT_FALSE(blocks.empty());
    int seen = 0;
    for (UINT block : blocks) {
        for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
            char buffer[100] = {};
            int length = LoadStringA(SetupModule(), id, buffer, sizeof(buffer));
            const CatalogueEntry *text = CatalogueEntryOf(id);
            if (!text) {
                EXPECT_EQ(length, 0) << "string " << id << " is not in the catalogue: " << buffer;
                continue;
            }
            ++seen;
            EXPECT_STREQ(buffer, text->words) << text->name << " (" << id << ")";
            EXPECT_EQ(length, static_cast<int>(strlen(text->words))) << text->name;
        }
    }
    EXPECT_EQ(seen, static_cast<int>(sizeof(kCatalogue) / sizeof(kCatalogue[0])));
}

// ---- Dialog templates ------------------------------------------------------

struct Reader {
    // Each read moves this on by what it took, so calls must follow the exact order of the
    // template's fields; one field skipped or read at the wrong width shifts all that follow.
    const BYTE *at;
    WORD Word() { WORD v = *reinterpret_cast<const WORD *>(at); at += 2; return v; }
    DWORD Dword() { DWORD v = *reinterpret_cast<const DWORD *>(at); at += 4; return v; }
    // Coordinates are signed: 0xFFFF is -1, not 65535.
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return *at++; }
    std::string Text()
    {
        // The terminating zero is consumed too, so an empty text still takes two bytes. Each
        // UTF-16 unit is narrowed to a char, which keeps ASCII texts only.
        std::string text;
        while (WORD unit = Word()) text += static_cast<char>(unit);
        return text;
    }
    // A name or an ordinal; class atoms come back as their names.
    std::string NameOrOrdinal()
    {
        // Only a look ahead: for a plain string this unit is already its first character, so it
        // must be left for Text() to read.
        WORD first = *reinterpret_cast<const WORD *>(at);
        // A lone zero word stands for no menu, the default class or an empty text alike; all come
        // back as "".
        if (first == 0x0000) { at += 2; return ""; }
        if (first == 0xFFFF) {
            at += 2;
            // Of the predefined class atoms only the two that these dialogs use have names here.
            // Another ordinal comes back as its decimal number, 0x0081 as "#129", and so matches
            // no expected class.
            switch (WORD ordinal = Word()) {
            case 0x0080: return "Button";
            case 0x0082: return "Static";
            default: return "#" + std::to_string(ordinal);
            }
        }
        return Text();
    }
    // Counts from the start of the template, not from address zero: offset 70 moves on to 72, and
    // 72 stays.
    void AlignDword(const BYTE *base)
    {
        while ((at - base) % 4) ++at;
    }
};

// Filled by both template readers and also written as brace lists in the expected controls, so the
// order of the fields must not change without changing those lists.
struct Control {
    DWORD style, exStyle;
    short x, y, cx, cy;
    int id;
    std::string className, text;
};

struct Dialog {
    DWORD style, exStyle;
    short x, y, cx, cy;
    std::string menu, className, caption;
    // These stay 0 when the template has no font, and weight, italic and charset also when it is a
    // standard one, which does not store them.
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::string font;
    std::vector<Control> controls;
};

// Asks for the US English template and gives NULL if there is none. The result points into the
// loaded module, so the caller has nothing to free.
const BYTE *FindTemplate(int id)
{
    HRSRC resource = FindResourceExA(SetupModule(), RT_DIALOG, MAKEINTRESOURCEA(id),
                                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!resource) return NULL;
    return static_cast<const BYTE *>(LockResource(LoadResource(SetupModule(), resource)));
}

// This form puts the extended style before the style, the reverse of the standard one, and adds
// help ids, more font fields and 32-bit control ids.
Dialog ReadExtendedTemplate(const BYTE *base)
{
    Reader r{base};
    Dialog d;
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns a Dialog.
    EXPECT_EQ(r.Word(), 1);        // version
    EXPECT_EQ(r.Word(), 0xFFFF);   // extended signature
    r.Dword();                     // help id
    d.exStyle = r.Dword();
    d.style = r.Dword();
    WORD count = r.Word();
    d.x = r.Short(); d.y = r.Short(); d.cx = r.Short(); d.cy = r.Short();
    d.menu = r.NameOrOrdinal();
    d.className = r.NameOrOrdinal();
    d.caption = r.Text();
    // The font fields exist only with this style bit; reading them without it would eat into the
    // first control.
    if (d.style & DS_SETFONT) {
        d.pointSize = r.Word(); d.weight = r.Word(); d.italic = r.Byte(); d.charset = r.Byte();
        d.font = r.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        // Every control starts on a DWORD boundary, the first one after the header included.
        r.AlignDword(base);
        Control c;
        r.Dword();                 // help id
        c.exStyle = r.Dword();
        c.style = r.Dword();
        c.x = r.Short(); c.y = r.Short(); c.cx = r.Short(); c.cy = r.Short();
        c.id = static_cast<int>(r.Dword());
        c.className = r.NameOrOrdinal();
        c.text = r.NameOrOrdinal();
        // A control without creation data has a count of zero, so only the count's own two bytes
        // are passed.
        r.at += r.Word();          // creation data
        d.controls.push_back(c);
    }
    return d;
}

Dialog ReadStandardTemplate(const BYTE *base)
{
    Reader r{base};
    Dialog d;
    d.style = r.Dword();
    d.exStyle = r.Dword();
    WORD count = r.Word();
    d.x = r.Short(); d.y = r.Short(); d.cx = r.Short(); d.cy = r.Short();
    d.menu = r.NameOrOrdinal();
    d.className = r.NameOrOrdinal();
    d.caption = r.Text();
    if (d.style & DS_SETFONT) {
        d.pointSize = r.Word();
        d.font = r.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword(base);
        Control c;
        c.style = r.Dword();
        c.exStyle = r.Dword();
        c.x = r.Short(); c.y = r.Short(); c.cx = r.Short(); c.cy = r.Short();
        // Ids have 16 bits here; going through short turns 0xFFFF into -1, the same value the
        // extended form gives for such a control.
        c.id = static_cast<short>(r.Word());
        c.className = r.NameOrOrdinal();
        c.text = r.NameOrOrdinal();
        r.at += r.Word();
        d.controls.push_back(c);
    }
    return d;
}

const DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
const DWORD kChild = WS_CHILD | WS_VISIBLE;

// Controls are compared by position, since their order in the template is also the tab order. A
// wrong count ends only this helper, before an index could run past the shorter list.
void ExpectControls(const Dialog &d, const std::vector<Control> &expected)
{
    ASSERT_EQ(d.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Control &got = d.controls[i];
        const Control &want = expected[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1) + " id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        // Windows ignores case in class names, so "BUTTON" spelled out equals the atom's "Button".
        EXPECT_EQ(lstrcmpiA(got.className.c_str(), want.className.c_str()), 0) << got.className;
        EXPECT_EQ(got.style, want.style) << std::hex << got.style << " vs " << want.style;
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

TEST(DialogTemplates, SetupOptionsIsExtendedTemplate101)
{
    ASSERT_TRUE(SetupModule());
    const BYTE *base = FindTemplate(IDD_OPTIONS);
    ASSERT_TRUE(base);
    Dialog d = ReadExtendedTemplate(base);
    EXPECT_EQ(d.style, kDialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.x, 0); EXPECT_EQ(d.y, 0); EXPECT_EQ(d.cx, 209); EXPECT_EQ(d.cy, 142);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.className, "");
    EXPECT_EQ(d.caption, "Vardex Setup Options");
    EXPECT_EQ(d.pointSize, 10); EXPECT_EQ(d.weight, 0); EXPECT_EQ(d.italic, 0); EXPECT_EQ(d.charset, 1);
    EXPECT_EQ(d.font, "System");
    const DWORD label = kChild | SS_LEFT | WS_GROUP;
    // In the order they stand on screen, which is the order Tab takes them in.
    ExpectControls(d, {
        {kChild | BS_GROUPBOX, 0, 17, 10, 175, 31, IDC_COMPONENTS_GROUP, "Button", "Select Components to Setup"},
        {kChild | BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, 0, 26, 26, 77, 10, IDC_SERIAL, "Button", "Serial"},
        {label, WS_EX_RIGHT, 130, 26, 30, 10, IDC_COMPONENT_SIZE, "Static", "0"},
        {label, 0, 168, 26, 11, 8, -1, "Static", "KB"},
        {label, 0, 26, 79, 108, 11, IDC_MEMORY_NEEDED_LABEL, "Static", "Memory Needed"},
        {label, WS_EX_RIGHT, 130, 79, 30, 10, IDC_MEMORY_NEEDED, "Static", "0"},
        {label, 0, 168, 79, 11, 8, -1, "Static", "KB"},
        {label, 0, 26, 94, 103, 11, IDC_MEMORY_AVAILABLE_LABEL, "Static", "Memory Available "},
        {label, WS_EX_RIGHT, 130, 94, 30, 10, IDC_MEMORY_AVAILABLE, "Static", "0"},
        {label, 0, 168, 94, 11, 8, -1, "Static", "KB"},
        {kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 21, 112, 77, 14, IDC_INVERT_SELECTIONS, "Button", "Invert Selections"},
        {kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 111, 112, 38, 14, IDOK, "Button", "OK"},
        {kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 151, 112, 38, 14, IDCANCEL, "Button", "Cancel"},
    });
}

TEST(DialogTemplates, TransferIsStandardTemplate102)
{
    ASSERT_TRUE(SetupModule());
    const BYTE *base = FindTemplate(IDD_TRANSFER);
    ASSERT_TRUE(base);
    // An extended template starts with the words 1 and 0xFFFF, which read as one little-endian
    // DWORD give 0xFFFF0001. A standard one has its style there.
    ASSERT_NE(*reinterpret_cast<const DWORD *>(base), 0xFFFF0001u) << "must not be extended";
    Dialog d = ReadStandardTemplate(base);
    EXPECT_EQ(d.style, kDialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.x, 0); EXPECT_EQ(d.y, 0); EXPECT_EQ(d.cx, 187); EXPECT_EQ(d.cy, 86);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.className, "");
    EXPECT_EQ(d.caption, "Transfer Data From Desktop PC To PsPC");
    EXPECT_EQ(d.pointSize, 10);
    EXPECT_EQ(d.font, "System");
    const DWORD label = kChild | SS_LEFT | WS_GROUP;
    ExpectControls(d, {
        {kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 73, 63, 43, 14, IDCANCEL, "Button", "Cancel"},
        {label, 0, 41, 16, 144, 20, IDC_FROM_FIELD, "Static", ""},
        {label, 0, 13, 16, 32, 12, IDC_FROM_LABEL, "Static", "From"},
        {label, 0, 13, 37, 34, 13, IDC_TO_LABEL, "Static", "To"},
        {label, 0, 41, 37, 144, 20, IDC_TO_FIELD, "Static", ""},
    });
}

TEST(Manifest, AsksForNoElevation)
{
    ASSERT_TRUE(SetupModule());
    HRSRC resource = FindResourceA(SetupModule(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_TRUE(resource);
    const char *text = static_cast<const char *>(LockResource(LoadResource(SetupModule(), resource)));
    // Resource data has no terminating NUL, so the length must come from SizeofResource.
    std::string manifest(text, SizeofResource(SetupModule(), resource));
    // A plain text search: other quotes or spacing would fail even if the manifest meant the same.
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

}  // namespace

// The program's texts by name, as the catalogue setup.exe is built from holds
// them. A test that expects a text setup.exe shows takes it from here, so that
// only the catalogue's own test states their words: a changed text fails that
// test alone, with the text's name.
#ifndef TESTS_SUPPORT_CATALOGUE_H
#define TESTS_SUPPORT_CATALOGUE_H

#include <initializer_list>
#include <string>

#include "resources/resource.h"

struct CatalogueEntry {
    TextId id;
    const char *name;
    const char *words;
};

inline const CatalogueEntry kCatalogue[] = {
#define CATALOGUE_ENTRY(id, number, words) {id, #id, words},
    SETUP_TEXTS(CATALOGUE_ENTRY)
#undef CATALOGUE_ENTRY
};

// The catalogue's entry for a string number; NULL when it holds no text.
inline const CatalogueEntry *CatalogueEntryOf(unsigned number)
{
    for (const CatalogueEntry &entry : kCatalogue)
        if (entry.id == number) return &entry;
    return nullptr;
}

// A text's words as setup.exe shows them when it fills in nothing.
inline const char *TextOf(TextId id)
{
    return CatalogueEntryOf(id)->words;
}

// A text as setup.exe shows it: each of its blanks (%s, %u) filled in turn
// with the next of `values`. Wide for a value outside the code page.
template <class String>
String FillText(TextId id, std::initializer_list<String> values)
{
    const char *words = TextOf(id);
    const String *value = values.begin();
    String text;
    for (const char *at = words; *at; ++at) {
        if (at[0] == '%' && (at[1] == 's' || at[1] == 'u') && value != values.end()) {
            text += *value++;
            ++at;
        } else {
            text += static_cast<typename String::value_type>(*at);
        }
    }
    return text;
}
inline std::string FilledText(TextId id, std::initializer_list<std::string> values)
{
    return FillText<std::string>(id, values);
}
inline std::wstring FilledTextW(TextId id, std::initializer_list<std::wstring> values)
{
    return FillText<std::wstring>(id, values);
}

// Whether `shown` is this text with its blanks filled in with anything.
inline bool IsText(const std::string &shown, TextId id)
{
    std::string words = TextOf(id);
    size_t from = 0, at = 0;
    bool open = false;   // a blank before the next piece
    while (true) {
        size_t blank = words.find('%', from);
        while (blank != std::string::npos && words[blank + 1] != 's' && words[blank + 1] != 'u')
            blank = words.find('%', blank + 1);
        std::string piece = words.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
        if (blank == std::string::npos) {
            if (!open) return shown.compare(at, std::string::npos, piece) == 0;
            return shown.size() >= at + piece.size() &&
                   shown.compare(shown.size() - piece.size(), piece.size(), piece) == 0;
        }
        size_t found = open ? shown.find(piece, at) : (shown.compare(at, piece.size(), piece) == 0 ? at : std::string::npos);
        if (found == std::string::npos) return false;
        at = found + piece.size();
        from = blank + 2;
        open = true;
    }
}

#endif

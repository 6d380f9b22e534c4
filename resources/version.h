/* The version of setup.exe, once: the version resource and the manifest are
   made of it and scripts/package names the release archives after it. The
   manifest and scripts/package read the four numbers in this order. */
#ifndef SETUP_VERSION_H
#define SETUP_VERSION_H

#define SETUP_VERSION_MAJOR 1
#define SETUP_VERSION_MINOR 0
#define SETUP_VERSION_PATCH 0
#define SETUP_VERSION_BUILD 0

#define SETUP_VERSION_NUMBERS \
    SETUP_VERSION_MAJOR, SETUP_VERSION_MINOR, SETUP_VERSION_PATCH, SETUP_VERSION_BUILD
#define SETUP_VERSION_QUOTE_(text) #text
#define SETUP_VERSION_QUOTE(text) SETUP_VERSION_QUOTE_(text)
/* The four numbers joined by full stops, as the version resource writes them. */
#define SETUP_VERSION_TEXT SETUP_VERSION_QUOTE( \
    SETUP_VERSION_MAJOR.SETUP_VERSION_MINOR.SETUP_VERSION_PATCH.SETUP_VERSION_BUILD)

#endif

#ifndef SETUP_MEMORY_FIGURES_H
#define SETUP_MEMORY_FIGURES_H

#include <windows.h>

// Written by UpdateMemoryFigures on the probe's thread; read by the Serial and
// Invert Selections commands.
extern DWORD g_componentKB;

// The one component this setup installs.
const char kComponentName[] = "Serial";

// Forms the component's local folder, .\<language folder>\<component>\, into
// `size` characters; FALSE when it does not fit.
BOOL FormComponentFolder(char *folder, int size, const char *component);

// Whole KB of a byte count, the remainder dropped; held at 0xFFFFFFFF.
DWORD KBFromBytes(ULONGLONG bytes);

// Byte total of the entries of .\<language folder>\<component>\ (sub-folders
// neither counted nor entered); 0 when the folder cannot be searched.
ULONGLONG ComputeComponentSize(const char *component);

// Asks the device for its free storage in KB; FALSE (and 0) when it cannot be read.
BOOL ReadFreeStorageKB(DWORD *freeKB);

// Fills the component size, the memory needed and the memory available.
void UpdateMemoryFigures(HWND dialog);

#endif

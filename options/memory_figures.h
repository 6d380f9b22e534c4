#ifndef SETUP_MEMORY_FIGURES_H
#define SETUP_MEMORY_FIGURES_H

#include <windows.h>

// Written by UpdateMemoryFigures on the probe's thread; read by the Serial and
// Invert Selections commands.
extern DWORD g_componentKB;

// The one component this setup installs.
const char kComponentName[] = "Serial";

// Forms the component's place below the current folder, <language
// folder>\<component>, into `size` characters; FALSE when it does not fit.
BOOL FormComponentPath(char *path, int size, const char *component);

// Forms the component's local folder, .\<language folder>\<component>\, into
// `size` characters; FALSE when it does not fit.
BOOL FormComponentFolder(char *folder, int size, const char *component);

// Called with the component's local folder and the name of one of its files;
// FALSE stops the visit.
typedef BOOL (*ComponentFileVisitor)(const char *folder, const WCHAR *name, void *context);

// Hands each file of the component's local folder to `visit`, in the order the
// wide search returns them, passing over every folder (whatever its further
// bits), until `visit` returns FALSE. The wide search: the ANSI one would
// best-fit names the code page cannot hold. Nothing is visited when the folder
// is missing or cannot be searched.
void VisitComponentFiles(const char *component, ComponentFileVisitor visit, void *context);

// Whether the component's local folder holds at least one file, as the worker
// sees it (every folder passed over); FALSE too for a folder that is missing
// or cannot be searched.
BOOL ComponentFolderHoldsAFile(const char *component);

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

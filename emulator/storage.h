// The device's store: its size from the profile, less what the device folder
// holds (the profile and the call log are not the device's), less what the
// device's own activity took. What the folder holds is measured at each
// question, so files that change through the link or beside it all count.
#ifndef EMULATOR_STORAGE_H
#define EMULATOR_STORAGE_H

#include <windows.h>

// A new connection: the device's own activity has taken nothing yet.
void ResetStorage();
void FillStore(ULONGLONG bytes);
ULONGLONG FreeBytes();

#endif

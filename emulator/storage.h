// The device's store: its size from the profile, less what the device folder
// holds (the profile and the call log are not the device's), less what the
// device's own activity took. What the folder holds is measured at each
// question, so files that change through the link or beside it all count.
// Writes are checked against the same measure, walked afresh only when a
// write might not fit what was free at the last walk.
#ifndef EMULATOR_STORAGE_H
#define EMULATOR_STORAGE_H

#include <windows.h>

// A new connection: the device's own activity has taken nothing yet.
void ResetStorage();
void FillStore(ULONGLONG bytes);
ULONGLONG FreeBytes();
// Whether a write that grows files by `growth` bytes fits the store; takes it.
BOOL TakeRoomFor(ULONGLONG growth);
// The device itself wrote files (the asset tool): the next write measures afresh.
void DeviceWroteFiles();
// The store size read again from the profile (a test or a user may change it
// while a run goes on); FALSE, with the reason reported, when the profile now
// has a problem.
BOOL ReadStoreSizeAgain();

#endif

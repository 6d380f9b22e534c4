// The one program the device starts: the asset tool, which writes the asset
// file with the profile's record (platform/device_contract.h says where).
#ifndef EMULATOR_ASSET_TOOL_H
#define EMULATOR_ASSET_TOOL_H

#include <windows.h>

// Run under the link's lock after Admit. Any other program fails to start.
BOOL StartDeviceProcess(const WCHAR *app, PROCESS_INFORMATION *info, DWORD *error);
// The process and thread handles a start on this thread's link handed out
// close once each; FALSE for any other handle (a file's, one closed already,
// another link's).
BOOL CloseProgramHandle(HANDLE handle);
// The link went down: every program handle it was given is dead.
void CloseProgramHandlesOf(int link);

#endif

// The remote calls the emulated device serves on the wire (pspc-device.exe)
// beyond the eleven of the RAPI ABI, for the other clients of a device (a
// file lister, a copier, a status tool): rapi.dll does not export them, and
// they are the device's own functions, filling the wire's records. Each goes
// through the same frame as the eleven: logged under its remote function's
// name, numbered and faulted alike.
#ifndef EMULATOR_DEVICE_CALLS_H
#define EMULATOR_DEVICE_CALLS_H

#include <windows.h>

#include <vector>

#include "../protocol/rapi_device.h"

HANDLE RemoteFindFirstFile(LPCWSTR pattern, WireFindData *found);
BOOL RemoteFindClose(HANDLE find);
// FALSE only when the search itself fails; nothing matching is an empty list.
BOOL RemoteFindAllFiles(LPCWSTR pattern, DWORD flags, std::vector<WireFindData> *found);
BOOL RemoteCreateDirectory(LPCWSTR path);
BOOL RemoteRemoveDirectory(LPCWSTR path);
BOOL RemoteCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL RemoteGetSystemMemoryDivision(DWORD *storePages, DWORD *ramPages, DWORD *pageSize);
BOOL RemoteGetSystemInfo(WireSystemInfo *info);
BOOL RemoteGetVersionEx(WireVersion *version);
BOOL RemoteGetSystemPowerStatusEx(WirePowerStatus *power, BOOL refresh);
// The folder's path in `path` (room for `roomBytes`), its length in units
// without the NUL; 0 when the device has no such folder or it does not fit.
DWORD RemoteGetSpecialFolderPath(DWORD folder, DWORD roomBytes, WCHAR (&path)[MAX_PATH]);
// A request of `name` that the device takes but whose arguments it does not:
// counted, faulted and logged as that call, failing with `error`.
BOOL RefuseCall(const char *name, DWORD error);

#endif

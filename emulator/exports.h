// The emulated device's eleven functions, in the shape of the RAPI ABI: rapi.dll
// exports them, and the device's wire front calls them for each request.
#ifndef EMULATOR_EXPORTS_H
#define EMULATOR_EXPORTS_H

#include "../platform/rapi_abi.h"
#include "../protocol/rapi_wire.h"

#include <vector>

extern "C" {
HRESULT WINAPI CeRapiInitEx(RAPIINIT *init);
HRESULT WINAPI CeRapiUninit(void);
BOOL WINAPI CeCreateProcess(LPCWSTR app, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID, LPWSTR,
                            LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD attributes, HANDLE templateFile);
DWORD WINAPI CeGetFileSize(HANDLE handle, LPDWORD sizeHigh);
BOOL WINAPI CeReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED);
BOOL WINAPI CeWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED);
BOOL WINAPI CeCloseHandle(HANDLE handle);
BOOL WINAPI CeDeleteFile(LPCWSTR path);
BOOL WINAPI CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath);
BOOL WINAPI CeGetStoreInformation(STORE_INFORMATION *info);
}

// Served on the wire only (pspc-device.exe), for the other clients of a
// device (a file lister, a copier, a status tool); rapi.dll does not export
// them. Each goes through the same frame as the eleven: logged, numbered and
// faulted alike.
HANDLE CeFindFirstFile(LPCWSTR pattern, WireFindData *found);
BOOL CeFindClose(HANDLE find);
// FALSE only when the search itself fails; nothing matching is an empty list.
BOOL CeFindAllFiles(LPCWSTR pattern, DWORD flags, std::vector<WireFindData> *found);
BOOL CeCreateDirectory(LPCWSTR path);
BOOL CeRemoveDirectory(LPCWSTR path);
BOOL CeCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL CeGetSystemMemoryDivision(DWORD *storePages, DWORD *ramPages, DWORD *pageSize);
BOOL CeGetSystemInfo(WireSystemInfo *info);
BOOL CeGetVersionEx(WireVersion *version);
BOOL CeGetSystemPowerStatusEx(WirePowerStatus *power, BOOL refresh);
// A request of `name` that the device takes but whose arguments it does not:
// counted, faulted and logged as that call, failing with `error`.
BOOL RefuseCall(const char *name, DWORD error);
// The folder's path in `path` (room for `roomBytes`), its length in units
// without the NUL; 0 when the device has no such folder or it does not fit.
DWORD CeGetSpecialFolderPath(DWORD folder, DWORD roomBytes, WCHAR (&path)[MAX_PATH]);

#endif

// The emulated device's eleven functions, in the shape of the RAPI ABI: rapi.dll
// exports them, and the device's wire front calls them for each request.
#ifndef EMULATOR_EXPORTS_H
#define EMULATOR_EXPORTS_H

#include "../platform/rapi_abi.h"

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

#endif

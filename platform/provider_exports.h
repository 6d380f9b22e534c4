// The eleven functions a RAPI provider exports, as a provider defines them:
// C linkage, stdcall, named in its .def without decoration. The emulator's
// rapi.dll and the wire provider each define them; setup.exe never includes
// this (it finds them by name, platform/rapi.h).
#ifndef SETUP_PROVIDER_EXPORTS_H
#define SETUP_PROVIDER_EXPORTS_H

#include "rapi_abi.h"

extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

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

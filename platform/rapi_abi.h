// The ABI every RAPI provider shares with its callers: 32-bit, stdcall,
// undecorated export names, device paths in UTF-16.
#ifndef SETUP_RAPI_ABI_H
#define SETUP_RAPI_ABI_H

#include <windows.h>

struct RAPIINIT {
    DWORD   cbSize;       // 12
    HANDLE  heRapiInit;   // signalled when the connection request completes; the
                          // provider's: open until its next request, never closed by a caller
    HRESULT hrRapiInit;   // result of the request
};
static_assert(sizeof(RAPIINIT) == 12, "RAPIINIT is 12 bytes on 32-bit Windows");

struct STORE_INFORMATION {
    DWORD dwStoreSize;
    DWORD dwFreeSize;
};
static_assert(sizeof(STORE_INFORMATION) == 8, "STORE_INFORMATION is two DWORDs");

// The exports, by name: CeRapiInitEx, CeRapiUninit, CeCreateProcess, ...
typedef HRESULT (WINAPI *CeRapiInitExProc)(RAPIINIT *);
typedef HRESULT (WINAPI *CeRapiUninitProc)(void);
typedef BOOL    (WINAPI *CeCreateProcessProc)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES,
                                              LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                              LPWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
typedef HANDLE  (WINAPI *CeCreateFileProc)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                           DWORD, DWORD, HANDLE);
typedef DWORD   (WINAPI *CeGetFileSizeProc)(HANDLE, LPDWORD);
typedef BOOL    (WINAPI *CeReadFileProc)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL    (WINAPI *CeWriteFileProc)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL    (WINAPI *CeCloseHandleProc)(HANDLE);
typedef BOOL    (WINAPI *CeDeleteFileProc)(LPCWSTR);
typedef BOOL    (WINAPI *CeMoveFileProc)(LPCWSTR, LPCWSTR);
typedef BOOL    (WINAPI *CeGetStoreInformationProc)(STORE_INFORMATION *);

#endif

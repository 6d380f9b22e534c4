// The device link: the eleven remote operations the setup uses, and the two
// records they exchange. The program does not link against a provider; the
// operations below load one at run time (see rapi_loader.cpp).
#ifndef SETUP_RAPI_H
#define SETUP_RAPI_H

#include "rapi_abi.h"

// Issues the connection request and stores its completion event in *init.
// Without a usable provider the event is stored but never signalled.
HRESULT CeRapiInitEx(RAPIINIT *init);
HRESULT CeRapiUninit();
// After the connection request: whether it found a provider with all eleven
// operations. FALSE means no device connection software on this desktop.
BOOL RapiProviderLoaded();
BOOL    CeCreateProcess(LPCWSTR app, LPCWSTR cmdLine, LPSECURITY_ATTRIBUTES processAttr,
                        LPSECURITY_ATTRIBUTES threadAttr, BOOL inherit, DWORD flags,
                        LPVOID env, LPWSTR curDir, LPSTARTUPINFOW startup,
                        LPPROCESS_INFORMATION info);
HANDLE  CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attr,
                     DWORD disposition, DWORD attributes, HANDLE templateFile);
DWORD   CeGetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL    CeReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov);
BOOL    CeWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov);
BOOL    CeCloseHandle(HANDLE object);
BOOL    CeDeleteFile(LPCWSTR path);
BOOL    CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath);
BOOL    CeGetStoreInformation(STORE_INFORMATION *info);

// How long the device call now in progress has gone without an answer, in
// milliseconds; 0 while no call is out. The watches over a hung link read it
// from the UI thread, every kLinkWatchPeriodMs, while the probe, the worker or
// the OK question is calling.
DWORD DeviceCallUnansweredMs();
const UINT kLinkWatchPeriodMs = 250;

#endif

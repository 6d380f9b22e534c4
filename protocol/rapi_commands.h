// RAPI over TCP as a Windows CE 2.x or 3.x device speaks it on port 990: what
// both ends share. Every RAPI command the device serves is one row of the
// table below; the command numbers, the device's check of what it serves,
// its dispatch of a request and the names its calls are logged under are
// all made from it. The desktop's side is rapi_desktop.h, the device's
// rapi_device.h.
#ifndef PROTOCOL_RAPI_COMMANDS_H
#define PROTOCOL_RAPI_COMMANDS_H

#include <windows.h>

// X(Name, number, remote function): the first nine are the remote calls
// setup.exe makes; the others the device serves for other clients (listers,
// copiers, status tools). A command kWire<Name> is read by the device's
// Read<Name>Request and served by the emulated device's Serve<Name>.
#define RAPI_COMMANDS(X)                                                   \
    X(CreateFile, 0x05, "CeCreateFile")                                    \
    X(ReadFile, 0x06, "CeReadFile")                                        \
    X(WriteFile, 0x07, "CeWriteFile")                                      \
    X(CloseHandle, 0x08, "CeCloseHandle")                                  \
    X(CreateProcess, 0x19, "CeCreateProcess")                              \
    X(MoveFile, 0x1A, "CeMoveFile")                                        \
    X(DeleteFile, 0x1C, "CeDeleteFile")                                    \
    X(GetFileSize, 0x1D, "CeGetFileSize")                                  \
    X(GetStoreInformation, 0x29, "CeGetStoreInformation")                  \
    X(FindFirstFile, 0x00, "CeFindFirstFile")                              \
    X(FindClose, 0x02, "CeFindClose")                                      \
    X(FindAllFiles, 0x09, "CeFindAllFiles")                                \
    X(CreateDirectory, 0x17, "CeCreateDirectory")                          \
    X(RemoveDirectory, 0x18, "CeRemoveDirectory")                          \
    X(CopyFile, 0x1B, "CeCopyFile")                                        \
    X(GetSystemMemoryDivision, 0x28, "CeGetSystemMemoryDivision")          \
    X(GetSystemInfo, 0x2F, "CeGetSystemInfo")                              \
    X(GetVersionEx, 0x3B, "CeGetVersionEx")                                \
    X(GetSystemPowerStatusEx, 0x41, "CeGetSystemPowerStatusEx")            \
    X(GetSpecialFolderPath, 0x44, "CeGetSpecialFolderPath")

enum WireCommand {
#define RAPI_COMMAND_NUMBER(name, number, call) kWire##name = number,
    RAPI_COMMANDS(RAPI_COMMAND_NUMBER)
#undef RAPI_COMMAND_NUMBER
};

// The RAPI-level failure a device sends for a command it does not serve.
const HRESULT kWireNotServed = static_cast<HRESULT>(0x80004001);  // E_NOTIMPL

// The first word of each field form: S, OS, IN, OUT and OPT are [1] and
// their fields, or [0] for none.
const DWORD kWirePresent = 1;
const DWORD kWireAbsent = 0;
// A reply's first word: 1 when an HRESULT follows, 0 before the fields.
const DWORD kWireReplyHasStatus = 1;

#endif

// Loads the RAPI provider once, by full path: first from the system folder,
// where the device software of a desktop installs the real one, else from the
// program's own folder. The current folder is the component tree, which may be
// a shared or removable medium: a rapi.dll planted there must never run, so
// neither it nor the search path is ever consulted. Paths stay wide throughout,
// so a folder name outside the code page is never best-fitted to another folder.
#include "rapi.h"

#include <string.h>

namespace {

struct RapiProvider {
    HMODULE                   module;
    CeRapiInitExProc          rapiInitEx;
    CeRapiUninitProc          rapiUninit;
    CeCreateProcessProc       createProcess;
    CeCreateFileProc          createFile;
    CeGetFileSizeProc         getFileSize;
    CeReadFileProc            readFile;
    CeWriteFileProc           writeFile;
    CeCloseHandleProc         closeHandle;
    CeDeleteFileProc          deleteFile;
    CeMoveFileProc            moveFile;
    CeGetStoreInformationProc getStoreInformation;
};

// Written once by the first connection request on the UI thread, before the
// probe and the worker start; read by every operation afterwards.
RapiProvider s_provider;
BOOL s_loadTried;

// Room for the longest path the platform has, and its NUL. One buffer: the
// provider is looked for once, on the UI thread.
const DWORD kPathRoom = 32768;
WCHAR s_path[kPathRoom];

// Cuts the full path in s_path after its last backslash; the folder's length
// with that backslash, 0 if it has none.
DWORD CutToFolder(DWORD length)
{
    for (DWORD i = length; i > 0; --i) {
        if (s_path[i - 1] == L'\\' || s_path[i - 1] == L'/') {
            s_path[i] = L'\0';
            return i;
        }
    }
    return 0;
}

// Appends the provider's name to a folder of `length` characters in s_path;
// FALSE when the whole path does not fit.
BOOL FormProviderPath(DWORD length)
{
    static const WCHAR kName[] = L"rapi.dll";
    const DWORD nameLength = sizeof(kName) / sizeof(kName[0]) - 1;
    if (length == 0) return FALSE;
    BOOL slash = s_path[length - 1] == L'\\' || s_path[length - 1] == L'/';
    if (length + (slash ? 0 : 1) + nameLength >= kPathRoom) return FALSE;
    if (!slash) s_path[length++] = L'\\';
    memcpy(s_path + length, kName, sizeof(kName));
    return TRUE;
}

HMODULE LoadProviderAtPath()
{
    DWORD attributes = GetFileAttributesW(s_path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return NULL;
    // Dependencies of the provider come from its own folder and the system folder.
    DWORD flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE module = LoadLibraryExW(s_path, NULL, flags);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryExW(s_path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

HMODULE LoadFromSystemFolder()
{
    DWORD length = GetSystemDirectoryW(s_path, kPathRoom);
    if (length == 0 || length >= kPathRoom) return NULL;
    return FormProviderPath(length) ? LoadProviderAtPath() : NULL;
}

HMODULE LoadFromProgramFolder()
{
    // A path that filled the buffer may be cut short, and its folder part
    // would then name another folder: such a path is not used.
    DWORD length = GetModuleFileNameW(NULL, s_path, kPathRoom);
    if (length == 0 || length >= kPathRoom) return NULL;
    s_path[length] = L'\0';
    length = CutToFolder(length);
    return FormProviderPath(length) ? LoadProviderAtPath() : NULL;
}

HMODULE LoadProviderModule()
{
    HMODULE module = LoadFromSystemFolder();
    return module ? module : LoadFromProgramFolder();
}

template <typename Proc>
BOOL FindExport(HMODULE module, const char *name, Proc *proc)
{
    *proc = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return *proc != NULL;
}

// A provider that lacks any of the eleven exports is not used at all.
void LoadProvider()
{
    if (s_loadTried) return;
    s_loadTried = TRUE;
    HMODULE module = LoadProviderModule();
    if (!module) return;
    RapiProvider p = {};
    p.module = module;
    BOOL complete =
        FindExport(module, "CeRapiInitEx", &p.rapiInitEx) &&
        FindExport(module, "CeRapiUninit", &p.rapiUninit) &&
        FindExport(module, "CeCreateProcess", &p.createProcess) &&
        FindExport(module, "CeCreateFile", &p.createFile) &&
        FindExport(module, "CeGetFileSize", &p.getFileSize) &&
        FindExport(module, "CeReadFile", &p.readFile) &&
        FindExport(module, "CeWriteFile", &p.writeFile) &&
        FindExport(module, "CeCloseHandle", &p.closeHandle) &&
        FindExport(module, "CeDeleteFile", &p.deleteFile) &&
        FindExport(module, "CeMoveFile", &p.moveFile) &&
        FindExport(module, "CeGetStoreInformation", &p.getStoreInformation);
    if (!complete) {
        FreeLibrary(module);
        return;
    }
    s_provider = p;
}

BOOL HaveProvider()
{
    return s_provider.module != NULL;
}

// The device calls out and the moment the link last took or answered one.
// One thread calls the device at a time; the UI thread only reads these. The
// connection request and its end are not counted: they do not wait for the device.
volatile LONG s_callsOut;
volatile LONG s_lastCallTick;

void CallGoesOut()
{
    InterlockedExchange(&s_lastCallTick, static_cast<LONG>(GetTickCount()));
    InterlockedIncrement(&s_callsOut);
}

void CallAnswered()
{
    InterlockedExchange(&s_lastCallTick, static_cast<LONG>(GetTickCount()));
    InterlockedDecrement(&s_callsOut);
}

// One device call through the provider, noted while it is out.
template <typename Proc, typename... Args>
auto AskDevice(Proc proc, Args... args)
{
    CallGoesOut();
    auto result = proc(args...);
    CallAnswered();
    return result;
}

}  // namespace

HRESULT CeRapiInitEx(RAPIINIT *init)
{
    LoadProvider();
    if (HaveProvider()) return s_provider.rapiInitEx(init);
    // A device that never answers: the probe's wait runs out and tells the user.
    init->heRapiInit = CreateEventA(NULL, TRUE, FALSE, NULL);
    init->hrRapiInit = E_FAIL;
    return E_FAIL;
}

BOOL RapiProviderLoaded()
{
    return HaveProvider();
}

HRESULT CeRapiUninit()
{
    return HaveProvider() ? s_provider.rapiUninit() : E_FAIL;
}

BOOL CeCreateProcess(LPCWSTR app, LPCWSTR cmdLine, LPSECURITY_ATTRIBUTES processAttr,
                     LPSECURITY_ATTRIBUTES threadAttr, BOOL inherit, DWORD flags,
                     LPVOID env, LPWSTR curDir, LPSTARTUPINFOW startup,
                     LPPROCESS_INFORMATION info)
{
    if (!HaveProvider()) return FALSE;
    return AskDevice(s_provider.createProcess, app, cmdLine, processAttr, threadAttr, inherit,
                     flags, env, curDir, startup, info);
}

HANDLE CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attr,
                    DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    if (!HaveProvider()) return INVALID_HANDLE_VALUE;
    return AskDevice(s_provider.createFile, path, access, share, attr, disposition, attributes,
                     templateFile);
}

DWORD CeGetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    return HaveProvider() ? AskDevice(s_provider.getFileSize, file, sizeHigh) : 0xFFFFFFFF;
}

BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov)
{
    return HaveProvider() ? AskDevice(s_provider.readFile, file, buffer, count, read, ov) : FALSE;
}

BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov)
{
    return HaveProvider() ? AskDevice(s_provider.writeFile, file, buffer, count, written, ov)
                          : FALSE;
}

BOOL CeCloseHandle(HANDLE object)
{
    return HaveProvider() ? AskDevice(s_provider.closeHandle, object) : FALSE;
}

BOOL CeDeleteFile(LPCWSTR path)
{
    return HaveProvider() ? AskDevice(s_provider.deleteFile, path) : FALSE;
}

BOOL CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath)
{
    return HaveProvider() ? AskDevice(s_provider.moveFile, existingPath, newPath) : FALSE;
}

BOOL CeGetStoreInformation(STORE_INFORMATION *info)
{
    return HaveProvider() ? AskDevice(s_provider.getStoreInformation, info) : FALSE;
}

DWORD DeviceCallUnansweredMs()
{
    if (s_callsOut <= 0) return 0;
    return GetTickCount() - static_cast<DWORD>(s_lastCallTick);
}

// Connects through the program's loader and tells which provider answered:
// writes the full path of the loaded rapi.dll (UTF-8, empty when none) to the
// file its argument names. Exit code 0 when a provider answered, 1 otherwise.
#include <windows.h>
#include <shellapi.h>

#include "platform/rapi.h"

namespace {

const DWORD kPathRoom = 32768;
WCHAR g_modulePath[kPathRoom];
char g_modulePathUtf8[4 * kPathRoom];

bool Connects()
{
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    HRESULT hr = CeRapiInitEx(&init);
    return SUCCEEDED(hr) && init.heRapiInit &&
           WaitForSingleObject(init.heRapiInit, 5000) == WAIT_OBJECT_0 &&
           SUCCEEDED(init.hrRapiInit);
}

void WriteLoadedProvider(const WCHAR *reportPath)
{
    HMODULE module = GetModuleHandleW(L"rapi.dll");
    DWORD length = module ? GetModuleFileNameW(module, g_modulePath, kPathRoom) : 0;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, g_modulePath, static_cast<int>(length),
                                    g_modulePathUtf8, sizeof(g_modulePathUtf8), NULL, NULL);
    HANDLE file = CreateFileW(reportPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    WriteFile(file, g_modulePathUtf8, static_cast<DWORD>(bytes), &written, NULL);
    CloseHandle(file);
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2) return 2;
    bool answered = Connects();
    WriteLoadedProvider(arguments[1]);
    CeRapiUninit();
    return answered ? 0 : 1;
}

// Runs a copy of the reporting program from a folder of the test's making,
// with no provider in the system folder: which rapi.dll does it load?
// (Wine starts no program from a path longer than MAX_PATH, so the loader's
// handling of such a path is not shown here.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

std::string Utf8(const std::wstring &text)
{
    std::string bytes(4 * text.size(), '\0');
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     &bytes[0], static_cast<int>(bytes.size()), NULL, NULL);
    bytes.resize(length > 0 ? length : 0);
    return bytes;
}

// A fresh folder of the test, as a full path without "..".
std::wstring FreshFolder()
{
    std::wstring folder = Wide(FreshTestFolder());
    WCHAR full[MAX_PATH];
    DWORD length = GetFullPathNameW(folder.c_str(), MAX_PATH, full, NULL);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : folder;
}

// Puts the reporting program into `folder` and runs it from there (its current
// folder one with no provider); its exit code, and in *loaded the provider it
// reports, empty when none.
DWORD RunReportFrom(const std::wstring &folder, std::string *loaded)
{
    std::wstring program = folder + L"\\provider_report.exe";
    std::string reportFolder = FreshTestFolder("report");
    std::string report = reportFolder + "\\loaded.txt";
    EXPECT_TRUE(CopyFileW(Wide(ProgramFolder() + "provider_report.exe").c_str(),
                          program.c_str(), FALSE));
    std::string device = MakeDevice(FreshTestFolder("device"));
    UseDevice(device);
    std::wstring commandLine = L"\"" + program + L"\" \"" + Wide(report) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                        Wide(reportFolder).c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start the reporting program, error " << GetLastError();
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, STILL_ACTIVE);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    *loaded = ReadBytes(report);
    return code;
}

std::wstring Emulator()
{
    return Wide(ProgramFolder() + "..\\rapi.dll");
}

// The code page holds no "ā": its ANSI form "a" names another folder, which
// holds a provider. The program's own folder holds none, so none may load.
TEST(ProviderLoader, AFolderNameOutsideTheCodePageIsNeverTakenForAnother)
{
    std::wstring base = FreshFolder();
    std::wstring own = base + L"\\\x0101";
    std::wstring other = base + L"\\a";
    ASSERT_TRUE(CreateDirectoryW(own.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), NULL));
    ASSERT_TRUE(CopyFileW(Emulator().c_str(), (other + L"\\rapi.dll").c_str(), FALSE));
    std::string loaded;
    EXPECT_EQ(RunReportFrom(own, &loaded), 1u) << "a provider answered";
    EXPECT_EQ(loaded, "");

    // With its own provider beside it, that one loads, under its own name.
    ASSERT_TRUE(CopyFileW(Emulator().c_str(), (own + L"\\rapi.dll").c_str(), FALSE));
    EXPECT_EQ(RunReportFrom(own, &loaded), 0u);
    EXPECT_EQ(loaded, Utf8(own + L"\\rapi.dll"));
}

}  // namespace

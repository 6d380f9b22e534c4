// Runs from a folder with no usable provider beside it (none at all, or one
// that lacks exports), with a working provider planted in the current folder.
// The planted one must never load: the link acts as a device that never answers.
#include <gtest/gtest.h>

#include "platform/device_contract.h"
#include "platform/rapi.h"
#include "tests/support/test_support.h"

namespace {

TEST(ProviderLoader, APlantedProviderIsNeverLoadedAndTheLinkNeverAnswers)
{
    std::string cwd = FreshTestFolder(LOADER_KIND ".cwd");
    std::string planted = cwd + "\\rapi.dll";
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "..\\rapi.dll").c_str(), planted.c_str(), FALSE));
    std::string device = MakeDevice(FreshTestFolder(LOADER_KIND ".device"));
    UseDevice(device);
    ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));

    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    CeRapiInitEx(&init);
    EXPECT_FALSE(RapiProviderLoaded()) << "the probe would wait for a device instead of naming the software";
    ASSERT_NE(init.heRapiInit, nullptr) << "an event is stored";
    EXPECT_EQ(WaitForSingleObject(init.heRapiInit, 1500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a provider answered the connection request";
    EXPECT_EQ(GetModuleHandleA("rapi.dll"), nullptr) << "a rapi.dll is loaded";

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    STORE_INFORMATION store = {};
    DWORD count = 0;
    char buffer[16] = {};
    HANDLE fake = reinterpret_cast<HANDLE>(0x100);
    EXPECT_FALSE(CeCreateProcess(kAssetTool, L"", NULL, NULL, FALSE, 0, NULL,
                                 NULL, &startup, &info));
    EXPECT_EQ(CeCreateFile(L"\\Windows\\x", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetFileSize(fake, NULL), 0xFFFFFFFFu);
    EXPECT_FALSE(CeReadFile(fake, buffer, sizeof(buffer), &count, NULL));
    EXPECT_FALSE(CeWriteFile(fake, buffer, sizeof(buffer), &count, NULL));
    EXPECT_FALSE(CeCloseHandle(fake));
    EXPECT_FALSE(CeDeleteFile(L"\\Windows\\x"));
    EXPECT_FALSE(CeMoveFile(L"\\Windows\\x", L"\\Temp\\x"));
    EXPECT_FALSE(CeGetStoreInformation(&store));
    CeRapiUninit();
    EXPECT_FALSE(FileExists(device + "\\calls.log")) << "the planted provider ran";
}

}  // namespace

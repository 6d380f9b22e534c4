// Runs in a Wine prefix of its own. The test installs the emulator into that
// prefix's system folder, as a desktop's device software installs its
// rapi.dll, and puts a second copy beside the program: the two differ only in
// where they are, which the loaded module's path tells. No other test ever
// sees a provider in a system folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/rapi.h"
#include "tests/support/test_support.h"

namespace {

std::wstring Lower(std::wstring text)
{
    CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

std::wstring SystemFolderProvider()
{
    WCHAR folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return Lower(std::wstring(folder, length) + L"\\rapi.dll");
}

// The full path of the rapi.dll this process has loaded, empty when none.
std::wstring LoadedProvider()
{
    HMODULE module = GetModuleHandleW(L"rapi.dll");
    if (!module) return std::wstring();
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return Lower(std::wstring(path, length));
}

class ProviderLoader : public testing::Test {
protected:
    void SetUp() override
    {
        char prefix[MAX_PATH];
        ASSERT_TRUE(GetEnvironmentVariableA("SETUP_WINEPREFIX", prefix, MAX_PATH))
            << "it plants a provider in the system folder: run it only in a prefix of its own";
        emulator_ = Wide(ProgramFolder() + "..\\rapi.dll");
        beside_ = Lower(Wide(ProgramFolder() + "rapi.dll"));
        ASSERT_TRUE(CopyFileW(emulator_.c_str(), beside_.c_str(), FALSE));
        std::string device = MakeDevice(FreshTestFolder("device"));
        UseDevice(device);
    }
    void TearDown() override { DeleteFileW(SystemFolderProvider().c_str()); }

    // Requests the connection; true when a provider answered it at once.
    static bool Connects()
    {
        RAPIINIT init = {};
        init.cbSize = sizeof(init);
        HRESULT hr = CeRapiInitEx(&init);
        bool answered = SUCCEEDED(hr) && init.heRapiInit &&
                        WaitForSingleObject(init.heRapiInit, 5000) == WAIT_OBJECT_0 &&
                        SUCCEEDED(init.hrRapiInit);
        CeRapiUninit();
        return answered;
    }

    std::wstring emulator_;
    std::wstring beside_;
};

TEST_F(ProviderLoader, TheSystemFoldersProviderWinsOverTheOneBesideTheProgram)
{
    ASSERT_TRUE(CopyFileW(emulator_.c_str(), SystemFolderProvider().c_str(), FALSE));
    EXPECT_TRUE(Connects());
    EXPECT_EQ(LoadedProvider(), SystemFolderProvider());
}

TEST_F(ProviderLoader, WithNoneInTheSystemFolderTheOneBesideTheProgramLoads)
{
    DeleteFileW(SystemFolderProvider().c_str());
    ASSERT_EQ(GetFileAttributesW(SystemFolderProvider().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Connects());
    EXPECT_EQ(LoadedProvider(), beside_);
}

}  // namespace

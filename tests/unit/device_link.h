// A connected emulated device for unit tests that call the link directly.
#ifndef TESTS_UNIT_DEVICE_LINK_H
#define TESTS_UNIT_DEVICE_LINK_H

#include <gtest/gtest.h>

#include <string>

#include "platform/device_contract.h"
#include "platform/rapi.h"
#include "tests/support/test_support.h"

class DeviceLink : public testing::Test {
protected:
    // A fresh device with `profile`, connected; fails the test if it does not connect.
    void Connect(const std::string &profile = "")
    {
        device_ = MakeDevice(FreshTestFolder("device"), profile);
        UseDevice(device_);
        Open();
    }
    // The same device connected again, as the next run finds it, with
    // `profile` and a fresh call log.
    void ConnectAgain(const std::string &profile = "")
    {
        CeRapiUninit();
        WriteProfile(device_, profile);
        DeleteFileA((device_ + Narrow(kLogFile)).c_str());
        Open();
    }
    void Open()
    {
        init_ = {};
        init_.cbSize = sizeof(init_);
        ASSERT_EQ(CeRapiInitEx(&init_), S_OK);
        ASSERT_EQ(WaitForSingleObject(init_.heRapiInit, 5000), WAIT_OBJECT_0);
        ASSERT_EQ(init_.hrRapiInit, S_OK);
    }
    void TearDown() override { CeRapiUninit(); }

    // The desktop file behind a device path such as "\\Windows\\a.txt".
    std::string Host(const std::string &devicePath) const { return device_ + devicePath; }

    HANDLE Create(const std::string &path, DWORD access, DWORD disposition,
                  DWORD attributes = FILE_ATTRIBUTE_NORMAL, DWORD share = FILE_SHARE_READ)
    {
        return CeCreateFile(Wide(path).c_str(), access, share, NULL, disposition, attributes, NULL);
    }
    BOOL Put(const std::string &path, const std::string &bytes)
    {
        HANDLE file = Create(path, GENERIC_WRITE, CREATE_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) return FALSE;
        DWORD written = 0;
        BOOL ok = CeWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
        CeCloseHandle(file);
        return ok && written == bytes.size();
    }
    std::vector<Call> Log() const { return ReadCallLog(device_); }

    std::string device_;
    RAPIINIT init_;
};

#endif

// What the setup and the device agree on: the device program that writes the
// asset file, that file, where its asset record lies, and the language codes
// the record can carry; and the device emulator's own names. setup.exe, the
// device emulator and the tests all take these facts from here.
#ifndef PLATFORM_DEVICE_CONTRACT_H
#define PLATFORM_DEVICE_CONTRACT_H

#include <windows.h>

// Started on the device, it writes the asset file.
inline constexpr WCHAR kAssetTool[] = L"\\Windows\\CreateAssetFile.exe";
inline constexpr WCHAR kAssetFile[] = L"\\Windows\\vdxAssetData.dat";

// The asset record: UTF-16 code units at this byte offset of the asset file.
inline constexpr DWORD kAssetRecordOffset = 2556;
inline constexpr int kAssetRecordUnits = 11;

// Characters 0-3 of the record are the version, 7-10 the language code.
inline constexpr int kAssetVersionChars = 4;
inline constexpr int kAssetLanguageStart = 7;
inline constexpr int kAssetLanguageChars = 4;

// A language code is a blank and three capitals; each has its component folder.
struct DeviceLanguage {
    const char *code;
    const char *folder;
};

inline constexpr DeviceLanguage kDeviceLanguages[] = {
    {" ENG", "English"},
    {" JPN", "Japanese"},
    {" FRE", "French"},
    {" GER", "German"},
    {" ITA", "Italian"},
    {" SPA", "Spanish"},
};

// The device emulator's names: the variable that names its device folder, the
// device's folders it makes there, and its own files at that folder's root,
// which no device path reaches.
inline constexpr WCHAR kDeviceFolderVariable[] = L"PSPC_DEVICE_DIR";
inline constexpr WCHAR kWindowsFolder[] = L"\\Windows";
inline constexpr WCHAR kTempFolder[] = L"\\Temp";
inline constexpr WCHAR kProfileFile[] = L"\\pspc.ini";
inline constexpr WCHAR kLogFile[] = L"\\calls.log";

#endif

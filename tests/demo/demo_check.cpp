// The demo test's checks of what the demo left behind: its screenshots and
// its devices' call logs. Each check that fails prints one line saying what
// was found; the exit code is 0 when every check passed, 1 when one failed
// and 2 for a usage error. Paths are Windows paths.
//
//   demo_check pictures FILE WIDTH HEIGHT [FILE WIDTH HEIGHT]...
//       each FILE is a PNG picture of at least WIDTH by HEIGHT and at most
//       the virtual display's 1024 by 768, large enough to show a dialog
//   demo_check same-calls DEVICE OTHER_DEVICE
//       both devices' call logs hold the same remote calls in the same order,
//       a handle opened counting as the same whatever its value
//   demo_check writes DEVICE MORE_THAN
//       the device's call log holds more than MORE_THAN writes
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

const unsigned long kDisplayWidth = 1024;
const unsigned long kDisplayHeight = 768;
// A picture of one colour compresses to less: it is no screenshot of a dialog.
const size_t kLeastPictureBytes = 1001;

const char kUsage[] =
    "usage: demo_check pictures FILE WIDTH HEIGHT [FILE WIDTH HEIGHT]...\n"
    "       demo_check same-calls DEVICE OTHER_DEVICE\n"
    "       demo_check writes DEVICE MORE_THAN\n";

// A decimal number of the command line, or false.
bool ReadNumber(const char *text, unsigned long *number)
{
    char *end = NULL;
    if (!*text || strspn(text, "0123456789") != strlen(text)) return false;
    *number = strtoul(text, &end, 10);
    return *end == '\0';
}

unsigned long BigEndianAt(const std::string &bytes, size_t at)
{
    unsigned long value = 0;
    for (size_t i = at; i < at + 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The width and height in the header of a PNG file's `bytes`: false when they
// do not begin with the PNG signature, then the header chunk (its length, its
// type, the width and the height).
bool ReadPngSize(const std::string &bytes, unsigned long *width, unsigned long *height)
{
    static const char kSignature[] = "\x89PNG\r\n\x1A\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    *width = BigEndianAt(bytes, 16);
    *height = BigEndianAt(bytes, 20);
    return true;
}

bool CheckPicture(const std::string &file, unsigned long leastWidth, unsigned long leastHeight)
{
    std::string bytes = ReadBytes(file);
    unsigned long width = 0, height = 0;
    if (!ReadPngSize(bytes, &width, &height)) {
        printf("%s is not a PNG image\n", file.c_str());
        return false;
    }
    bool passed = true;
    if (width < leastWidth || height < leastHeight || width > kDisplayWidth || height > kDisplayHeight) {
        printf("%s is %lu by %lu, expected at least %lu by %lu and at most %lu by %lu\n", file.c_str(), width,
               height, leastWidth, leastHeight, kDisplayWidth, kDisplayHeight);
        passed = false;
    }
    if (bytes.size() < kLeastPictureBytes) {
        printf("%s is too small to show a dialog: %lu bytes\n", file.c_str(), static_cast<unsigned long>(bytes.size()));
        passed = false;
    }
    return passed;
}

int CheckPictures(int count, char **args)
{
    if (count == 0 || count % 3 != 0) {
        fputs(kUsage, stdout);
        return 2;
    }
    bool passed = true;
    for (int i = 0; i < count; i += 3) {
        unsigned long width = 0, height = 0;
        if (!ReadNumber(args[i + 1], &width) || !ReadNumber(args[i + 2], &height)) {
            fputs(kUsage, stdout);
            return 2;
        }
        passed = CheckPicture(args[i], width, height) && passed;
    }
    return passed ? 0 : 1;
}

// The remote calls of a device's log as the tests compare them (CallSequence),
// with what else each call's caller is told: the count of names a search
// found and the last error. A handle's value is the device's own count of the
// files it opened: the device on the network serves every run of the demo in
// one process, the emulator in process starts again with each, so a handle is
// shown as such.
std::vector<std::string> RemoteCalls(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    std::vector<std::string> lines = CallSequence(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "CeCreateFile" && calls[i].result != "0xFFFFFFFF")
            lines[i] = lines[i].substr(0, lines[i].rfind("=> ")) + "=> a handle";
        const std::map<std::string, std::string> &out = calls[i].out;
        if (out.count("count")) lines[i] += " count=" + out.at("count");
        if (out.count("err")) lines[i] += " err=" + out.at("err");
    }
    return lines;
}

int CheckSameCalls(const std::string &device, const std::string &other)
{
    std::vector<std::string> calls = RemoteCalls(device), others = RemoteCalls(other);
    if (calls == others) return 0;
    size_t at = 0;
    while (at < calls.size() && at < others.size() && calls[at] == others[at]) ++at;
    printf("%lu remote calls against %lu; call %lu is \"%s\" against \"%s\"\n",
           static_cast<unsigned long>(calls.size()), static_cast<unsigned long>(others.size()),
           static_cast<unsigned long>(at + 1), at < calls.size() ? calls[at].c_str() : "(none)",
           at < others.size() ? others[at].c_str() : "(none)");
    return 1;
}

int CheckWrites(const std::string &device, unsigned long moreThan)
{
    size_t writes = CallsNamed(ReadCallLog(device), "CeWriteFile").size();
    if (writes > moreThan) return 0;
    printf("%s\\calls.log holds %lu writes, expected more than %lu\n", device.c_str(),
           static_cast<unsigned long>(writes), moreThan);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string check = argc > 1 ? argv[1] : "";
    unsigned long number = 0;
    if (check == "pictures") return CheckPictures(argc - 2, argv + 2);
    if (check == "same-calls" && argc == 4) return CheckSameCalls(argv[2], argv[3]);
    if (check == "writes" && argc == 4 && ReadNumber(argv[3], &number)) return CheckWrites(argv[2], number);
    fputs(kUsage, stdout);
    return 2;
}

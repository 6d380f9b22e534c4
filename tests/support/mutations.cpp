#include "mutations.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

namespace {

// The decoder and the mutation being tried, for a fault's report.
const char *volatile s_decoder;
Mutation s_current;

// A read outside the input ends the program: it says which first.
LONG CALLBACK ReportFault(EXCEPTION_POINTERS *fault)
{
    if (fault->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && s_decoder) {
        fprintf(stderr, "%s read outside its input (%s)\n", s_decoder, Described(s_current).c_str());
        fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Pages for `most` bytes between two that may not be read at all.
class GuardedRoom {
public:
    explicit GuardedRoom(size_t most)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        room_ = (most / page_ + 1) * page_;
        base_ = static_cast<BYTE *>(VirtualAlloc(NULL, room_ + 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ && (!VirtualProtect(base_, page_, PAGE_NOACCESS, &old) ||
                      !VirtualProtect(base_ + page_ + room_, page_, PAGE_NOACCESS, &old))) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = NULL;
        }
    }
    ~GuardedRoom()
    {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    bool Ready() const { return base_ != NULL; }
    // The bytes just after the first guard page, or ending just before the last.
    const BYTE *Place(const std::string &bytes, bool atEnd)
    {
        BYTE *at = base_ + page_ + (atEnd ? room_ - bytes.size() : 0);
        memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    BYTE *base_;
    size_t page_, room_;
};

}  // namespace

std::string Described(const Mutation &m)
{
    char text[64];
    switch (m.kind) {
    case kUnchanged: return "unchanged";
    case kBitFlipped: snprintf(text, sizeof(text), "bit %d of byte %u flipped", m.bit, unsigned(m.at)); break;
    case kCutShort: snprintf(text, sizeof(text), "cut to %u bytes", unsigned(m.at)); break;
    case kByteAdded: snprintf(text, sizeof(text), "0x%02X put in at byte %u", m.added, unsigned(m.at)); break;
    }
    return text;
}

MutationCounts Mutate(const char *name, const std::string &valid,
                      const std::function<bool(const BYTE *bytes, DWORD size, const Mutation &m)> &decode)
{
    MutationCounts counts = {};
    GuardedRoom room(valid.size() + 1);
    if (!room.Ready()) {
        ADD_FAILURE() << "no guarded memory for " << name;
        return counts;
    }
    PVOID handler = AddVectoredExceptionHandler(1, ReportFault);
    s_decoder = name;
    auto tryOne = [&](const std::string &bytes, const Mutation &m) {
        s_current = m;
        bool accepted = false;
        for (bool atEnd : {true, false}) {
            bool once = decode(room.Place(bytes, atEnd), static_cast<DWORD>(bytes.size()), m);
            // Where the bytes lie changes nothing of what they are.
            if (atEnd) accepted = once;
            else if (once != accepted) ADD_FAILURE() << name << " decides otherwise at another address (" << Described(m) << ")";
        }
        (accepted ? counts.accepted : counts.refused)[m.kind]++;
    };
    tryOne(valid, Mutation{kUnchanged, 0, 0, 0});
    for (size_t at = 0; at < valid.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = valid;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            tryOne(flipped, Mutation{kBitFlipped, at, bit, 0});
        }
    for (size_t length = 0; length < valid.size(); ++length)
        tryOne(valid.substr(0, length), Mutation{kCutShort, length, 0, 0});
    for (size_t at = 0; at <= valid.size(); ++at)
        for (BYTE added : {BYTE(0x00), BYTE(0xFF)}) {
            std::string longer = valid;
            longer.insert(longer.begin() + at, static_cast<char>(added));
            tryOne(longer, Mutation{kByteAdded, at, 0, added});
        }
    s_decoder = NULL;
    RemoveVectoredExceptionHandler(handler);
    return counts;
}

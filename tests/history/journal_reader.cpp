/*
 * Walks the journal's bytes twice over: JournalRecordEnds follows the chain of checks from the
 * first record and stops at the first that does not fit, and OpenJournalPaths replays only the
 * records within those ends. The replay folds them into one open or closed state for each path.
 * Nothing is kept between calls, so the answer depends on the bytes passed in alone.
 */
#include "journal_reader.h"

#include <windows.h>
#include <wincrypt.h>

#include <string.h>

#include <map>

namespace {

const size_t kHeaderSize = 12;
const size_t kCheckSize = 8;

// The cast keeps a byte of 0x80 or more from being sign-extended, which would spoil the
// little-endian numbers put together with | and <<.
unsigned Byte(const std::string &bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

// SHA-256 of `first` then `second`, from the system's crypto library.
bool Sha256(const std::string &first, const std::string &second, unsigned char (&digest)[32])
{
    HCRYPTPROV provider;
    if (!CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
    HCRYPTHASH hash;
    bool done = false;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        DWORD size = sizeof(digest);
        done = CryptHashData(hash, reinterpret_cast<const BYTE *>(first.data()), static_cast<DWORD>(first.size()), 0) &&
               CryptHashData(hash, reinterpret_cast<const BYTE *>(second.data()), static_cast<DWORD>(second.size()), 0) &&
               CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof(digest);
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return done;
}

}  // namespace

std::vector<size_t> JournalRecordEnds(const std::string &journal)
{
    std::vector<size_t> ends;
    std::string previousCheck(kCheckSize, '\0');
    size_t at = 0;
    for (unsigned number = 0;; ++number) {
        // at never passes the journal's size, since each length is checked against what is left,
        // so this subtraction cannot wrap.
        if (journal.size() - at < kHeaderSize + kCheckSize || journal[at] != 'V' || journal[at + 1] != 'J') break;
        size_t length = Byte(journal, at + 2) | Byte(journal, at + 3) << 8;
        unsigned recordNumber = Byte(journal, at + 4) | Byte(journal, at + 5) << 8 | Byte(journal, at + 6) << 16 |
                                static_cast<unsigned>(Byte(journal, at + 7)) << 24;
        // The lower bound of 20 keeps length - kCheckSize below from wrapping and makes each pass
        // move forward.
        if (length < kHeaderSize + kCheckSize || length > journal.size() - at || recordNumber != number) break;
        unsigned char digest[32];
        std::string body = journal.substr(at, length - kCheckSize);
        std::string check = journal.substr(at + length - kCheckSize, kCheckSize);
        // Each check covers the one before, so a record altered or taken from another chain ends
        // the list here. So does a failure of the crypto library: the list is then shorter, with
        // no error told.
        if (!Sha256(previousCheck, body, digest) || memcmp(digest, check.data(), kCheckSize) != 0) break;
        previousCheck = check;
        at += length;
        ends.push_back(at);
    }
    return ends;
}

std::vector<std::string> OpenJournalPaths(const std::string &journal)
{
    const unsigned kMove = 1, kCopyBegins = 2, kCopyEnds = 3, kCopyUndone = 4, kDeleted = 5, kState = 6,
                   kRestoreBegins = 7;
    const unsigned kStateCutShort = 4;
    // Each path, folded: a move, a copy's or a restore's beginning opens it;
    // a copy's end closes it; a state says; a deletion changes nothing; an
    // undone copy leaves the path as before the copy's first record.
    std::map<std::string, bool> open, beforeCopy, inCopy;
    size_t begin = 0;
    for (size_t end : JournalRecordEnds(journal)) {
        unsigned kind = Byte(journal, begin + 8), flags = Byte(journal, begin + 9);
        size_t units = Byte(journal, begin + 12) | Byte(journal, begin + 13) << 8;
        std::wstring path;
        for (size_t i = 0; i < units && begin + 15 + 2 * i < end; ++i)
            path += static_cast<wchar_t>(Byte(journal, begin + 14 + 2 * i) | Byte(journal, begin + 15 + 2 * i) << 8);
        char text[4 * MAX_PATH] = {};
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, text, sizeof(text), NULL, NULL);
        // Only the first record of a copy saves the state: with a move and then a copy's
        // beginning, the second would save the "open" the move has just set. So closed, move, copy
        // begins, undone gives closed again.
        if ((kind == kMove || kind == kCopyBegins) && !inCopy[text]) {
            beforeCopy[text] = open[text];
            inCopy[text] = true;
        }
        if (kind == kCopyUndone)
            open[text] = beforeCopy[text];
        else if (kind != kDeleted)
            open[text] = kind == kMove || kind == kCopyBegins || kind == kRestoreBegins ||
                         (kind == kState && (flags & kStateCutShort));
        // The next move or copy of this path then saves its state afresh.
        if (kind == kCopyEnds || kind == kCopyUndone || kind == kState) inCopy[text] = false;
        begin = end;
    }
    std::vector<std::string> paths;
    // The map gives each path once, in byte order, not in the journal's order.
    for (const auto &entry : open)
        if (entry.second) paths.push_back(entry.first);
    return paths;
}

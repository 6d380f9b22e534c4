// The relay's file, read whole and bounded, every field checked, beside its
// writer; the exchange that opens a session, each frame beside its reader.
#include "relay_file.h"

#include "../crypto/system_hmac.h"
#include "../crypto/system_random.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// Uppercase digits fail here, which agrees with MakeRelayToken, whose digits are all lowercase.
BOOL IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Decimal digits only, no sign, 1 to 65535.
BOOL ParsePort(const char *value, size_t length, WORD *port)
{
    // Five digits at most keep the sum at or below 99999, so the DWORD cannot wrap before the
    // range check. Leading zeros pass: "00990" gives 990.
    if (length == 0 || length > 5) return FALSE;
    DWORD number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return FALSE;
        number = number * 10 + (value[i] - '0');
    }
    if (number == 0 || number > 65535) return FALSE;
    *port = static_cast<WORD>(number);
    return TRUE;
}

// The value must have exactly the token's length; `token` is written only after every character
// has passed, with its NUL added here.
BOOL ParseToken(const char *value, size_t length, char token[kRelayTokenChars + 1])
{
    if (length != kRelayTokenChars) return FALSE;
    for (size_t i = 0; i < length; ++i)
        if (!IsLowerHex(value[i])) return FALSE;
    memcpy(token, value, length);
    token[length] = 0;
    return TRUE;
}

// The name is optional, so a bad one is dropped rather than reported: `device` keeps what it held,
// empty after ParseRelayFile's clearing.
void ParseDevice(const char *value, size_t length, char device[kRelayDeviceNameMax + 1])
{
    if (length > kRelayDeviceNameMax) return;
    // The unsigned cast lets bytes from 0x80 up through; as a signed char they would be negative
    // and count as control characters.
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(value[i]) < 32) return;
    memcpy(device, value, length);
    device[length] = 0;
}

}  // namespace

std::string FormatRelayFile(WORD port, const char *token, const std::string &deviceName)
{
    std::string name = deviceName;
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 0x7F) c = '?';
    char line[32];
    snprintf(line, sizeof(line), "port=%u\r\n", port);
    return std::string(line) + "token=" + token + "\r\ndevice=" + name +
           "\r\n";
}

// Lines may come in any order, and those with an unknown key or no '=' are skipped. On FALSE,
// `info` may already hold some fields, a token among them, so the caller has to clear it.
BOOL ParseRelayFile(const char *text, DWORD size, RelayInfo *info)
{
    ZeroMemory(info, sizeof(*info));
    BOOL havePort = FALSE, haveToken = FALSE, badField = FALSE;
    DWORD at = 0;
    while (at < size) {
        DWORD end = at;
        while (end < size && text[end] != '\n') ++end;
        DWORD lineEnd = end;
        // Both "\r\n" and "\n" endings are taken. For "port=990\r\n", `end` is 9 and `lineEnd` 8,
        // so the key has 4 characters and the value 8 - 4 - 1 = 3.
        if (lineEnd > at && text[lineEnd - 1] == '\r') --lineEnd;
        const char *line = text + at;
        size_t length = lineEnd - at;
        const char *equals = static_cast<const char *>(memchr(line, '=', length));
        if (equals) {
            size_t keyLength = equals - line;
            const char *value = equals + 1;
            size_t valueLength = length - keyLength - 1;
            if (keyLength == 4 && !memcmp(line, "port", 4)) {
                havePort = ParsePort(value, valueLength, &info->port);
                // This sticks: a malformed port or token fails the whole file even when a good
                // line for the same key follows. Of several good ones the last counts.
                badField |= !havePort;
            } else if (keyLength == 5 && !memcmp(line, "token", 5)) {
                haveToken = ParseToken(value, valueLength, info->token);
                badField |= !haveToken;
            } else if (keyLength == 6 && !memcmp(line, "device", 6)) {
                ParseDevice(value, valueLength, info->device);
            }
        }
        // Steps over the '\n'. A last line without one ends at `size`, so `at` becomes size + 1
        // and the loop stops.
        at = end + 1;
    }
    return havePort && haveToken && !badField;
}

BOOL RelayFilePath(WCHAR (&path)[MAX_PATH])
{
    DWORD length = GetEnvironmentVariableW(L"PSPC_LINK_FILE", path, MAX_PATH);
    // When the buffer is too small the call returns the size needed, so a result of MAX_PATH or
    // more means `path` was not filled. An overlong override is an error and does not fall back to
    // the profile.
    if (length >= MAX_PATH) return FALSE;
    if (length > 0) return TRUE;
    WCHAR profile[MAX_PATH];
    // Reached when the override is unset or empty, since both give length 0.
    length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    int made = swprintf(path, MAX_PATH, L"%ls\\%ls", profile, kRelayFileName);
    return made > 0 && made < MAX_PATH;
}

// `doubt` is meaningful only with kRelayFileUntrusted. A file that is absent, cannot be opened, is
// too large or does not parse comes back as kRelayFileNone, with `info` zeroed.
RelayFileFound ReadRelayFile(RelayInfo *info, RelayFileDoubt *doubt)
{
    ZeroMemory(info, sizeof(*info));
    ZeroMemory(doubt, sizeof(*doubt));
    WCHAR path[MAX_PATH];
    if (!RelayFilePath(path)) return kRelayFileNone;
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return kRelayFileNone;
    // The folder first: in a folder others may write, even opening the file
    // is theirs to decide (a pipe of theirs there would hold the open).
    WCHAR folder[MAX_PATH];
    doubt->privacy = FolderOf(path, folder) ? PrivacyOfFolder(folder) : kPrivacyUnknown;
    if (doubt->privacy != kPrivate) {
        doubt->ofFolder = TRUE;
        wcscpy(doubt->path, folder);
        return kRelayFileUntrusted;
    }
    // The writer keeps its handle open with write and delete access, so this open must share both
    // or it would fail while the link manager runs. READ_CONTROL is the right needed to read the
    // owner and access list through the handle.
    HANDLE file = CreateFileW(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return kRelayFileNone;
    // The file opened is the one checked and the one read: a name swapped
    // meanwhile changes neither.
    doubt->privacy = PrivacyOfFile(file);
    if (doubt->privacy != kPrivate) {
        CloseHandle(file);
        wcscpy(doubt->path, path);
        return kRelayFileUntrusted;
    }
    char text[kRelayFileMaxBytes + 1];
    DWORD got = 0;
    // The buffer is one byte larger than the limit, so an oversized file shows itself as `got`
    // above kRelayFileMaxBytes instead of being cut to fit.
    BOOL read = ReadFile(file, text, sizeof(text), &got, NULL);
    CloseHandle(file);
    // A file larger than any the link manager writes is not its file.
    BOOL parsed = read && got <= kRelayFileMaxBytes && ParseRelayFile(text, got, info);
    SecureZeroMemory(text, sizeof(text));
    if (parsed) return kRelayFileUsable;
    // The parse may have stored the token before a later line failed, so it is wiped here too.
    SecureZeroMemory(info, sizeof(*info));
    return kRelayFileNone;
}

HRESULT UntrustedRelayFileResult(const RelayFileDoubt &doubt)
{
    // Every doubt other than a foreign owner, kPrivacyUnknown included, is reported as an access
    // list error.
    return HRESULT_FROM_WIN32(doubt.privacy == kNotOurs ? ERROR_INVALID_OWNER : ERROR_INVALID_ACL);
}

// ---- The relay file's writer, the link manager's ----
namespace {

// The open file, renamed into place; closing it removes the file.
HANDLE volatile s_relayFile = INVALID_HANDLE_VALUE;

// Renames through the open handle, so the file checked and written is the one that gets the name,
// and the handle stays valid afterwards.
BOOL RenameOver(HANDLE file, const WCHAR *path)
{
    size_t chars = wcslen(path);
    // The structure already holds one WCHAR of the name, which leaves room for a NUL that calloc
    // has zeroed. FileNameLength counts bytes without that NUL.
    size_t size = sizeof(FILE_RENAME_INFO) + chars * sizeof(WCHAR);
    FILE_RENAME_INFO *rename = static_cast<FILE_RENAME_INFO *>(calloc(1, size));
    if (!rename) return FALSE;
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = static_cast<DWORD>(chars * sizeof(WCHAR));
    memcpy(rename->FileName, path, chars * sizeof(WCHAR));
    BOOL ok = SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size));
    free(rename);
    return ok;
}

}  // namespace

// TRUE only when the umask takes all group and other bits from new files: 0077 and 0177 pass, 0022
// does not. After FALSE, `*umask` tells the cases apart: 0xFFFFFFFF means it could not be read,
// another value is the mask found.
BOOL NewFilesArePrivate(DWORD *umask)
{
    *umask = 0xFFFFFFFF;
    // Wine opens a file in the process that will make our files too, so
    // "self" here is that process, whichever it is.
    HANDLE status = CreateFileW(L"\\\\?\\unix\\proc\\self\\status", GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (status == INVALID_HANDLE_VALUE) return FALSE;
    char text[8192];
    DWORD got = 0;
    BOOL read = ReadFile(status, text, sizeof(text) - 1, &got, NULL);
    CloseHandle(status);
    if (!read) return FALSE;
    text[got] = 0;
    // The leading newline ties the match to the start of a line. The pattern is 7 characters long,
    // hence line + 7 below, and strtoul skips the blank before the octal digits.
    const char *line = strstr(text, "\nUmask:");
    if (!line) return FALSE;
    char *end = NULL;
    unsigned long mask = strtoul(line + 7, &end, 8);
    if (end == line + 7 || mask > 0777) return FALSE;
    *umask = mask;
    return (mask & 077) == 077;
}

// When no path can be made, `folder` is returned as an empty string, so a caller can still print
// it.
Privacy PrivacyOfRelayFolder(WCHAR (&folder)[MAX_PATH])
{
    WCHAR path[MAX_PATH];
    if (!RelayFilePath(path) || !FolderOf(path, folder)) {
        folder[0] = 0;
        return kPrivacyUnknown;
    }
    return PrivacyOfFolder(folder);
}

// The text is written under a temporary name and renamed last, so a reader never finds a
// half-written file under the real name. On success the handle stays open in s_relayFile, because
// the file lives only as long as it does.
BOOL WriteRelayFile(const std::string &text)
{
    // Closes the handle of an earlier write first; storing the new one over it would leak it and
    // keep the old file from being deleted.
    RemoveRelayFile();
    WCHAR path[MAX_PATH];
    WCHAR temporary[MAX_PATH];
    if (!RelayFilePath(path) || swprintf(temporary, MAX_PATH, L"%ls.new", path) <= 0) return FALSE;
    // A file left under that name may have other modes: it is never reused.
    DeleteFileW(temporary);
    // CREATE_NEW fails if the name exists again after the delete above. Delete-on-close removes
    // the file on every failure path, and also when the process ends without calling
    // RemoveRelayFile.
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE | DELETE | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    // The order matters: privacy is checked while the file is still empty, so the token is not
    // written to a file others could read, and the flush comes before the rename.
    BOOL ok = PrivacyOfFile(file) == kPrivate &&
              WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
              written == text.size() && FlushFileBuffers(file) && RenameOver(file, path);
    if (!ok) {
        CloseHandle(file);
        return FALSE;
    }
    s_relayFile = file;
    return TRUE;
}

void RemoveRelayFile()
{
    // The exchange hands the handle to one caller only, so repeated or simultaneous calls cannot
    // close it twice.
    HANDLE file = InterlockedExchangePointer(const_cast<HANDLE *>(&s_relayFile), INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Each random byte becomes two digits, high half first: 0xA7 gives "a7". On failure `token` is
// left unwritten.
BOOL MakeRelayToken(RelayToken token)
{
    BYTE random[kRelayTokenChars / 2];
    if (!SystemRandomBytes(random, sizeof(random))) return FALSE;
    static const char kHex[] = "0123456789abcdef";
    for (DWORD i = 0; i < sizeof(random); ++i) {
        token[2 * i] = kHex[random[i] >> 4];
        token[2 * i + 1] = kHex[random[i] & 0xF];
    }
    token[kRelayTokenChars] = 0;
    SecureZeroMemory(random, sizeof(random));
    return TRUE;
}

BOOL MakeRelayChallenge(RelayChallenge challenge)
{
    return SystemRandomBytes(challenge, kRelayChallengeBytes);
}

namespace {

// HMAC-SHA-256 under the token's characters of [role][client challenge][relay challenge].
BOOL ProofOf(char role, const char *token, const RelayChallenge client, const RelayChallenge relay,
             RelayProof proof)
{
    static_assert(kRelayProofBytes == kHmacSha256Bytes, "a proof is one HMAC-SHA-256");
    // The role byte makes the two sides' proofs differ for the same challenges, so one cannot be
    // sent back as the other. Both ends must keep this order, client challenge before relay
    // challenge, or no proof will match.
    BYTE message[1 + 2 * kRelayChallengeBytes];
    message[0] = static_cast<BYTE>(role);
    memcpy(message + 1, client, kRelayChallengeBytes);
    memcpy(message + 1 + kRelayChallengeBytes, relay, kRelayChallengeBytes);
    // The key is the token's hex characters as text, without the NUL, not the bytes they spell.
    return SystemHmacSha256(token, kRelayTokenChars, message, sizeof(message), proof);
}

}  // namespace

BOOL RelayProofOf(const char *token, const RelayChallenge client, const RelayChallenge relay,
                  RelayProof proof)
{
    return ProofOf('R', token, client, relay, proof);
}

BOOL ClientProofOf(const char *token, const RelayChallenge client, const RelayChallenge relay,
                   RelayProof proof)
{
    return ProofOf('C', token, client, relay, proof);
}

// Goes through all `size` bytes whatever it finds, so the time taken does not tell where two
// proofs differ. Differences are gathered by OR: 0x5A against 0x5B leaves 1, and later equal bytes
// cannot clear it.
BOOL SameBytes(const void *a, const void *b, DWORD size)
{
    const BYTE *x = static_cast<const BYTE *>(a);
    const BYTE *y = static_cast<const BYTE *>(b);
    volatile BYTE difference = 0;
    for (DWORD i = 0; i < size; ++i) difference = static_cast<BYTE>(difference | (x[i] ^ y[i]));
    return difference == 0;
}

void EncodeRelayHello(WireSink *sink, const RelayChallenge client)
{
    BeginFrame(sink);
    PutU32(sink, kRelayVersion);
    PutRaw(sink, client, kRelayChallengeBytes);
    EndFrame(sink);
}

BOOL DecodeRelayHello(const BYTE *payload, DWORD size, RelayChallenge client)
{
    WireSource source = SourceOver(payload, size);
    DWORD version = GetU32(&source);
    const BYTE *challenge = GetRaw(&source, kRelayChallengeBytes);
    // GetRaw returns NULL for a short payload, so this check must come before the copy. It also
    // refuses surplus bytes.
    if (!SourceConsumed(&source) || version != kRelayVersion) return FALSE;
    memcpy(client, challenge, kRelayChallengeBytes);
    return TRUE;
}

// Nothing in the payload marks it as a proof; the reader tells it from a refusal by length alone,
// so the two lengths must stay different.
void EncodeRelayProof(WireSink *sink, const RelayChallenge relay, const RelayProof proof)
{
    BeginFrame(sink);
    PutRaw(sink, relay, kRelayChallengeBytes);
    PutRaw(sink, proof, kRelayProofBytes);
    EndFrame(sink);
}

void EncodeRelayRefusal(WireSink *sink, RelayAnswer answer)
{
    BeginFrame(sink);
    PutU32(sink, answer);
    EndFrame(sink);
}

// Lets a reader turn down a frame from its length field, before taking any payload.
BOOL RelayProofLengthAcceptable(DWORD length)
{
    return length == kRelayProofReplyBytes || length == kRelayRefusalBytes;
}

// TRUE means well formed, not accepted: the caller must look at `*refusal` first, since a refusal
// leaves `relay` and `proof` unwritten. The proof itself is not verified here.
BOOL DecodeRelayProof(const BYTE *payload, DWORD size, RelayChallenge relay, RelayProof proof,
                      DWORD *refusal)
{
    WireSource source = SourceOver(payload, size);
    *refusal = 0;
    if (size == kRelayRefusalBytes) {
        *refusal = GetU32(&source);
        // A refusal that carries the code for success contradicts itself and counts as malformed.
        return SourceConsumed(&source) && *refusal != kRelayConnected;
    }
    const BYTE *challenge = GetRaw(&source, kRelayChallengeBytes);
    const BYTE *theirs = GetRaw(&source, kRelayProofBytes);
    if (!SourceConsumed(&source)) return FALSE;
    memcpy(relay, challenge, kRelayChallengeBytes);
    memcpy(proof, theirs, kRelayProofBytes);
    return TRUE;
}

void EncodeClientProof(WireSink *sink, const RelayProof proof)
{
    BeginFrame(sink);
    PutRaw(sink, proof, kRelayProofBytes);
    EndFrame(sink);
}

// Checks the shape only; comparing the proof with the expected one is left to the caller.
BOOL DecodeClientProof(const BYTE *payload, DWORD size, RelayProof proof)
{
    WireSource source = SourceOver(payload, size);
    const BYTE *theirs = GetRaw(&source, kRelayProofBytes);
    if (!SourceConsumed(&source)) return FALSE;
    memcpy(proof, theirs, kRelayProofBytes);
    return TRUE;
}

// Unlike the messages above, the answer is sent bare, without a length field, so its reader takes
// a fixed kRelayAnswerBytes.
void EncodeRelayAnswer(WireSink *sink, RelayAnswer answer)
{
    PutU32(sink, answer);
}

DWORD DecodeRelayAnswer(const BYTE (&bytes)[kRelayAnswerBytes])
{
    WireSource source = SourceOver(bytes, kRelayAnswerBytes);
    return GetU32(&source);
}

// Meant for refusals only: any code but kRelayWrongPassword gives E_FAIL, kRelayConnected too, so
// success must be ruled out before the call.
HRESULT RelayRefusalResult(DWORD answer)
{
    return answer == kRelayWrongPassword ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) : E_FAIL;
}

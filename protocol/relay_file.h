// The link manager's relay, both ends of it in one place: the relay file that
// the link manager writes and the provider reads (its path, its text, its
// writer beside its reader), and the exchange that opens a session, each
// encoder beside its decoder. Its bytes are in protocol/README.md.
//
// The file %USERPROFILE%\pspc-link.txt (CRLF lines, key=value):
//   port=N        the relay's port on 127.0.0.1
//   token=HEX     32 lowercase hex digits (16 random bytes), new for each device
//   device=NAME   the device's name
//
// A session: neither side sends the token; each proves that it knows it.
//   client -> relay   hello        [u32 36][u32 2][32-byte client challenge]
//   relay -> client   its proof    [u32 64][32-byte relay challenge][32-byte relay proof]
//                     or a refusal [u32 4][u32 answer]
//   client -> relay   its proof    [u32 32][32-byte client proof]
//   relay -> client   the answer   [u32 answer]; after 0 the device's RAPI bytes
//                                  flow both ways
// A proof is HMAC-SHA-256 keyed with the 32 token characters over one byte
// ('R' for the relay's, 'C' for the client's), the client's challenge and
// the relay's challenge, in that order.
#ifndef PROTOCOL_RELAY_FILE_H
#define PROTOCOL_RELAY_FILE_H

#include <windows.h>

#include <string>

#include "file_privacy.h"
#include "wire_bytes.h"

// The relay's answer, a u32: the link manager sends it, the provider reads it.
enum RelayAnswer {
    kRelayConnected = 0,
    kRelayBadToken = 1,
    kRelayDeviceUnreachable = 2,
    kRelayWrongPassword = 3,
};

const WCHAR kRelayFileName[] = L"pspc-link.txt";
const DWORD kRelayFileMaxBytes = 4096;
// The token's length, for both ends: 16 random bytes as lowercase hex.
const DWORD kRelayTokenChars = 32;
const DWORD kRelayDeviceNameMax = 63;
// The exchange's version: 1 sent the token itself and is refused.
const DWORD kRelayVersion = 2;
const DWORD kRelayChallengeBytes = 32;
const DWORD kRelayProofBytes = 32;
const DWORD kRelayHelloBytes = 4 + kRelayChallengeBytes;
const DWORD kRelayProofReplyBytes = kRelayChallengeBytes + kRelayProofBytes;
const DWORD kRelayRefusalBytes = 4;
const DWORD kRelayAnswerBytes = 4;

typedef char RelayToken[kRelayTokenChars + 1];
typedef BYTE RelayChallenge[kRelayChallengeBytes];
typedef BYTE RelayProof[kRelayProofBytes];

struct RelayInfo {
    WORD port;
    RelayToken token;
    char device[kRelayDeviceNameMax + 1];
};

// ---- The relay file ----
// The file's text. `deviceName` is UTF-8; a control character in it is
// written as '?', so that it cannot add a line of its own.
std::string FormatRelayFile(WORD port, const char *token, const std::string &deviceName);
// FALSE unless the text holds a port of 1 to 65535 and a token of exactly 32
// lowercase hex digits; a device name that does not fit, or a line of a key
// not known, is passed over. The text need not end in a NUL.
BOOL ParseRelayFile(const char *text, DWORD size, RelayInfo *info);
// The relay file's path, for its writer and its reader alike: PSPC_LINK_FILE
// when set (test equipment: a test plays either end under a file of its
// own), else kRelayFileName in %USERPROFILE%. FALSE when there is neither.
BOOL RelayFilePath(WCHAR (&path)[MAX_PATH]);
// What a look for the relay file found. A file that is there but not this
// user's alone (another user's, one others may read or write, or one in a
// folder others may write) is untrusted: its port and token are another
// user's to choose, so nothing may be sent to it.
enum RelayFileFound { kRelayFileNone, kRelayFileUsable, kRelayFileUntrusted };
struct RelayFileDoubt {
    Privacy privacy;        // why it is untrusted
    BOOL ofFolder;          // the folder's privacy, not the file's
    WCHAR path[MAX_PATH];   // the file or folder found so
};
// Reads, checks and parses the relay file. kRelayFileNone while there is
// none or it does not parse (the next look may find the link manager's);
// kRelayFileUntrusted with *doubt filled, and *info empty.
RelayFileFound ReadRelayFile(RelayInfo *info, RelayFileDoubt *doubt);
// The connection request's result for an untrusted relay file.
HRESULT UntrustedRelayFileResult(const RelayFileDoubt &doubt);

// ---- The relay file's writer, the link manager's ----
// Whether a file this program makes is its user's alone: Wine makes files
// with the umask of the process that opens them for us (its server), and a
// Win32 program cannot set Unix modes. FALSE when it is not, or cannot be
// told; *umask gets the mask when it could be read (else 0xFFFFFFFF).
BOOL NewFilesArePrivate(DWORD *umask);
// Whether the folder the file goes in is this user's alone: whoever else may
// write it could put a file of their own in place of ours. `folder` gets its
// path (empty when there is none).
Privacy PrivacyOfRelayFolder(WCHAR (&folder)[MAX_PATH]);
// Written whole under a temporary name, then renamed over the file through
// the handle this program keeps open, so that a reader never sees half of
// it. The file goes when that handle closes: at RemoveRelayFile, or when the
// process ends in any way (Wine's server closes its handles then). FALSE,
// with nothing left behind, when it cannot be written or others could read it.
BOOL WriteRelayFile(const std::string &text);
// Removes this program's own file, never one another program wrote.
void RemoveRelayFile();

// ---- The token and the proofs ----
// 16 bytes from the system's random source as 32 lowercase hex characters.
BOOL MakeRelayToken(RelayToken token);
BOOL MakeRelayChallenge(RelayChallenge challenge);
// Each proof is FALSE (and all zero) when the system could not make it: no
// proof is then sent, and none received is taken for right.
BOOL RelayProofOf(const char *token, const RelayChallenge client, const RelayChallenge relay,
                  RelayProof proof);
BOOL ClientProofOf(const char *token, const RelayChallenge client, const RelayChallenge relay,
                   RelayProof proof);
// Compares in a time that does not depend on where the bytes differ.
BOOL SameBytes(const void *a, const void *b, DWORD size);

// ---- The exchange, in its order. Encoders put whole frames; decoders take a
// frame's payload (after its u32 length) and check it whole. ----
void EncodeRelayHello(WireSink *sink, const RelayChallenge client);
BOOL DecodeRelayHello(const BYTE *payload, DWORD size, RelayChallenge client);
void EncodeRelayProof(WireSink *sink, const RelayChallenge relay, const RelayProof proof);
void EncodeRelayRefusal(WireSink *sink, RelayAnswer answer);
// Whether a frame's length is one of the relay's reply to the hello (a proof
// or a refusal): any other is refused before anything more is read.
BOOL RelayProofLengthAcceptable(DWORD length);
// The relay's reply to the hello: TRUE with its challenge and proof, or TRUE
// with *refusal set (nonzero) when it refused; FALSE when it is neither.
BOOL DecodeRelayProof(const BYTE *payload, DWORD size, RelayChallenge relay, RelayProof proof,
                      DWORD *refusal);
void EncodeClientProof(WireSink *sink, const RelayProof proof);
BOOL DecodeClientProof(const BYTE *payload, DWORD size, RelayProof proof);
// The last step is a bare u32, no frame.
void EncodeRelayAnswer(WireSink *sink, RelayAnswer answer);
DWORD DecodeRelayAnswer(const BYTE (&bytes)[kRelayAnswerBytes]);
// The connection request's result for a relay's refusal.
HRESULT RelayRefusalResult(DWORD answer);

#endif

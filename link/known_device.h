// The device the link manager knows now, one object that owns its lock and
// its state: the device's thread publishes and withdraws it and keeps its
// password; the relay's sessions prove its token and take what a session
// needs. Nothing of it is reached but through these functions.
#ifndef LINK_KNOWN_DEVICE_H
#define LINK_KNOWN_DEVICE_H

#include <winsock2.h>
#include <windows.h>

#include "console_io.h"
#include "link_file.h"

// Before any thread starts.
void StartKnownDevice();

// The device's thread: its password once right, the device
// published once it is unlocked under a new token, withdrawn when it goes.
// A locked device is offered under its token while its password is asked
// for: a client that proves the token is told it must wait, and nothing
// more; published under the same token, it is the same device.
void KeepPassword(const PasswordText password, int chars, BYTE key);
void OfferLockedDevice(const SessionToken token);
void PublishKnownDevice(const IN_ADDR &address, const SessionToken token);
void WithdrawKnownDevice();
// At the end: nothing known, every secret wiped. The fault handler's form
// takes no lock (the faulting thread may hold it).
void ForgetKnownDevice();
void WipeKnownDeviceInHaste();

// The relay's sessions.
// The relay's proof for a client's challenge, under the token of the device
// known now: kRelayConnected with it made, kRelayDeviceUnreachable when no
// device is known, kRelayBadToken when the proof cannot be made (no proof is
// sent then). *generation says which device it was.
RelayAnswer ProveRelay(const RelayChallenge client, const RelayChallenge relay, RelayProof proof,
                       LONG *generation);
struct RelaySnapshot {
    BOOL tokenMatches;
    BOOL awaitingPassword;  // the device is offered, its password not given yet: no session
    LONG generation;
    IN_ADDR address;
    int answerBytes;  // 0: the device is not locked
    BYTE answer[kPasswordAnswerBytes];
};
// The device's state as this session's client may use it, when its proof is
// right for the device it was asked of; the password's answer is formed here
// so that the password itself never leaves the object.
void TakeSnapshot(const RelayChallenge client, const RelayChallenge relay, const RelayProof offered,
                  LONG generation, RelaySnapshot *snapshot);
// Whether the device of `generation` is still the one known.
BOOL DeviceStillThere(LONG generation);

#endif

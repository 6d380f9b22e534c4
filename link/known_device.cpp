/*
 * Keeps the state of the one current device in a static object, behind a lock that
 * StartKnownDevice must set up first. A device goes from unknown to ready, by way of offered when
 * it is locked, and back on withdrawal. The generation from ProveRelay goes into TakeSnapshot, and
 * the snapshot's into DeviceStillThere, which ties these separate holds of the lock to one device.
 */
#include "known_device.h"

#include "secret.h"

#include <string.h>

namespace {

struct KnownDevice {
    CRITICAL_SECTION lock;  // guards all that follows
    BOOL ready;             // the device has announced itself (and is unlocked)
    BOOL offered;           // a locked device whose password is being asked for
    LONG generation;        // changes whenever a device comes or goes
    IN_ADDR address;        // the address it dialled in from
    SessionToken token;     // the relay's token for this device
    BYTE passwordKey;       // 0: the device is not locked
    PasswordText password;  // the unlocking password, wiped when the device goes
    int passwordChars;
};

KnownDevice s_device;

void WipeSecrets(KnownDevice *device)
{
    WipeSecret(device->password, sizeof(device->password));
    device->passwordChars = 0;
    device->passwordKey = 0;
    WipeSecret(device->token, sizeof(device->token));
}

}  // namespace

void StartKnownDevice()
{
    InitializeCriticalSection(&s_device.lock);
}

void KeepPassword(const PasswordText password, int chars, BYTE key)
{
    // Comes before PublishKnownDevice: until ready is set, TakeSnapshot reports awaitingPassword
    // and forms no answer from what is stored here.
    EnterCriticalSection(&s_device.lock);
    memcpy(s_device.password, password, sizeof(s_device.password));
    s_device.passwordChars = chars;
    s_device.passwordKey = key;
    LeaveCriticalSection(&s_device.lock);
}

void OfferLockedDevice(const SessionToken token)
{
    EnterCriticalSection(&s_device.lock);
    memcpy(s_device.token, token, sizeof(s_device.token));
    s_device.offered = TRUE;
    ++s_device.generation;
    LeaveCriticalSection(&s_device.lock);
}

void PublishKnownDevice(const IN_ADDR &address, const SessionToken token)
{
    EnterCriticalSection(&s_device.lock);
    // The device offered is the one now published: a client that proved its
    // token meanwhile gets its session.
    if (!s_device.offered) ++s_device.generation;
    memcpy(s_device.token, token, sizeof(s_device.token));
    s_device.address = address;
    s_device.offered = FALSE;
    s_device.ready = TRUE;
    LeaveCriticalSection(&s_device.lock);
}

void WithdrawKnownDevice()
{
    EnterCriticalSection(&s_device.lock);
    s_device.ready = FALSE;
    s_device.offered = FALSE;
    // Counting from 0, an offer makes this 1, publishing the same device leaves it 1 and
    // withdrawal makes it 2, so a session still holding 1 is refused.
    ++s_device.generation;
    WipeSecrets(&s_device);
    LeaveCriticalSection(&s_device.lock);
}

void ForgetKnownDevice()
{
    EnterCriticalSection(&s_device.lock);
    // The generation can stay as it is: with ready and offered both FALSE, TakeSnapshot and
    // DeviceStillThere refuse any generation.
    s_device.ready = FALSE;
    s_device.offered = FALSE;
    WipeSecrets(&s_device);
    LeaveCriticalSection(&s_device.lock);
}

void WipeKnownDeviceInHaste()
{
    WipeSecrets(&s_device);
}

RelayAnswer ProveRelay(const RelayChallenge client, const RelayChallenge relay, RelayProof proof,
                       LONG *generation)
{
    EnterCriticalSection(&s_device.lock);
    RelayAnswer answer = kRelayDeviceUnreachable;
    // An offered device gets its proof too, so that its client can go on to learn that the
    // password is awaited. The generation is copied under the same hold of the lock, so it belongs
    // to the token used here.
    if (s_device.ready || s_device.offered)
        answer = RelayProofOf(s_device.token, client, relay, proof) ? kRelayConnected : kRelayBadToken;
    *generation = s_device.generation;
    LeaveCriticalSection(&s_device.lock);
    return answer;
}

void TakeSnapshot(const RelayChallenge client, const RelayChallenge relay, const RelayProof offered,
                  LONG generation, RelaySnapshot *snapshot)
{
    memset(snapshot, 0, sizeof(*snapshot));
    RelayProof expected;
    EnterCriticalSection(&s_device.lock);
    if ((s_device.ready || s_device.offered) && s_device.generation == generation) {
        snapshot->tokenMatches = ClientProofOf(s_device.token, client, relay, expected) &&
                                 SameBytes(offered, expected, kRelayProofBytes);
    }
    // Only a client with the right token learns of the wait; any other sees just tokenMatches
    // FALSE.
    snapshot->awaitingPassword = snapshot->tokenMatches && !s_device.ready;
    if (snapshot->tokenMatches && !snapshot->awaitingPassword) {
        snapshot->generation = s_device.generation;
        snapshot->address = s_device.address;
        if (s_device.passwordKey != 0)
            snapshot->answerBytes =
                EncodePasswordAnswer(s_device.password, s_device.passwordChars, s_device.passwordKey, snapshot->answer);
    }
    LeaveCriticalSection(&s_device.lock);
    // This may hold a valid client proof even when the one offered was wrong, so it is not left on
    // the stack.
    WipeSecret(expected, sizeof(expected));
}

BOOL DeviceStillThere(LONG generation)
{
    EnterCriticalSection(&s_device.lock);
    BOOL same = s_device.ready && s_device.generation == generation;
    LeaveCriticalSection(&s_device.lock);
    return same;
}

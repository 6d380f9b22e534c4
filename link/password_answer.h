// The answer a locked device takes: [u16 length in bytes][the password as
// UTF-16LE with its NUL, every byte XORed with the key].
#ifndef LINK_PASSWORD_ANSWER_H
#define LINK_PASSWORD_ANSWER_H

#include <windows.h>

// Characters of a password, its NUL not counted.
const int kMostPasswordChars = 255;
const int kPasswordAnswerBytes = 2 + (kMostPasswordChars + 1) * 2;

// The key of a challenge header; 0 means the device is not locked.
BYTE ChallengeKey(DWORD header);
// Bytes of the answer written to `answer`, 0 when the password is too long.
int EncodePasswordAnswer(const WCHAR *password, int chars, BYTE key,
                         BYTE (&answer)[kPasswordAnswerBytes]);
// Overwrites a secret so that no copy of it stays behind in memory.
void WipeSecret(void *secret, size_t size);

#endif

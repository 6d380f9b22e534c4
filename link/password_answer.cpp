#include "password_answer.h"

BYTE ChallengeKey(DWORD header)
{
    return static_cast<BYTE>(header & 0xFF);
}

int EncodePasswordAnswer(const WCHAR *password, int chars, BYTE key,
                         BYTE (&answer)[kPasswordAnswerBytes])
{
    if (chars < 0 || chars > kMostPasswordChars) return 0;
    int bytes = (chars + 1) * 2;
    answer[0] = static_cast<BYTE>(bytes & 0xFF);
    answer[1] = static_cast<BYTE>(bytes >> 8);
    for (int i = 0; i <= chars; ++i) {
        WCHAR c = i < chars ? password[i] : 0;
        answer[2 + 2 * i] = static_cast<BYTE>((c & 0xFF) ^ key);
        answer[3 + 2 * i] = static_cast<BYTE>((c >> 8) ^ key);
    }
    return 2 + bytes;
}

void WipeSecret(void *secret, size_t size)
{
    SecureZeroMemory(secret, size);
}

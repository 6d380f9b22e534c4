// A secret of the link manager's (a password, its answer, a token, a proof)
// and its one wipe: a Secret overwrites what it holds when it goes, on every
// way out of the function that holds it.
#ifndef LINK_SECRET_H
#define LINK_SECRET_H

#include <windows.h>

#include <stddef.h>

// Overwrites a secret so that no copy of it stays behind in memory (the
// compiler may not drop it as a store never read).
inline void WipeSecret(void *secret, size_t size)
{
    SecureZeroMemory(secret, size);
}

template <typename T>
struct Secret {
    T value;
    Secret() : value() {}
    ~Secret() { WipeSecret(&value, sizeof(value)); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
};

#endif

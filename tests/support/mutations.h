// Valid input mutated every way a peer or a damaged file could: every bit
// flipped, cut at every length, a byte put in at every place. Each mutation is
// handed to the decoder twice, its bytes ending right before a page that may
// not be read and then starting right after one, so that a read outside them
// faults at once; the fault names the mutation before the program ends.
#ifndef TESTS_MUTATIONS_H
#define TESTS_MUTATIONS_H

#include <windows.h>

#include <functional>
#include <string>

enum MutationKind { kUnchanged, kBitFlipped, kCutShort, kByteAdded };

struct Mutation {
    MutationKind kind;
    size_t at;          // the byte flipped, the length cut to, where the byte went in
    int bit;            // the bit flipped
    BYTE added;         // the byte put in: 0x00 and 0xFF at each place
};

// What a decoder made of one mutation of its input.
struct MutationCounts {
    int accepted[4];    // by MutationKind
    int refused[4];
};

// Runs `decode` over `valid` unchanged and over each mutation of it: `bytes`
// and `size` are the mutated input in guarded memory; `decode` says whether
// it accepted it (and checks there what it made of it). `name` is what a
// fault or a failed check says the decoder was.
MutationCounts Mutate(const char *name, const std::string &valid,
                      const std::function<bool(const BYTE *bytes, DWORD size, const Mutation &m)> &decode);

// The mutation, in words: "bit 3 of byte 5 flipped", for a failed check.
std::string Described(const Mutation &m);

#endif

// The install journal as another tool reads it, from its layout alone: each
// record "V" "J", its length (u16, little-endian, the whole record), its
// number in the journal (u32, from 0), its kind, flags and two zero bytes,
// its body, and 8 bytes of check, the first 8 bytes of SHA-256 over the
// check of the record before (8 zero bytes before the first) and this
// record's bytes up to its check.
#ifndef TESTS_HISTORY_JOURNAL_READER_H
#define TESTS_HISTORY_JOURNAL_READER_H

#include <string>
#include <vector>

// Where each valid record ends, in order: the first record cut short,
// damaged or out of its place ends the list.
std::vector<size_t> JournalRecordEnds(const std::string &journal);

// The device paths (as UTF-8) whose valid records, read in order, leave
// them open: a move or a copy begun, a restore begun, or a state that says
// the path holds a cut-short copy or lost its file, with no copy's end or
// state since (a deletion changes nothing; an undone copy leaves the path as
// open as it was before the copy's first record). The journal cannot say
// such a path is whole.
std::vector<std::string> OpenJournalPaths(const std::string &journal);

#endif

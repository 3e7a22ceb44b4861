// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "song/SongPreparer.h"

#include <iosfwd>

#include "song/SongStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tunewright::cli
{

// prepare IN OUT [--drop-text] [--cut-to-fit] [--leave-out-track N]... [--leave-out-channel N]... [--costs]
// Writes OUT, a format-0 file of division 48 that the window takes and reads
// as the SMF standard does, or nothing, with the reason. With showCosts,
// what each track, channel and the text events take, after the summary.
int runPrepare (const std::string& input, const std::string& output, const song::PrepareOptions& options,
                bool showCosts, std::ostream& out, std::ostream& err);

//==============================================================================
// The step as convert --prepare and install --prepare run it, in memory.

// Reads all of IN ("-": standard input), however long a song file may be.
bool readWholeInput (const std::string& path, std::vector<uint8_t>& bytes, std::string& problem);

// Reads and prepares `path` into `prepared`. Prints what it did on `text`,
// each change and the reason for a refusal on `err`. False when refused.
bool prepareInMemory (const std::string& path, std::vector<uint8_t>& prepared, std::ostream& text, std::ostream& err);

// Passes another source on and keeps a copy of what was read, so a command can
// look at a file after the load without reading it twice.
class RecordingSource final : public song::SongSource
{
public:
    explicit RecordingSource (song::SongSource& s) : inner (s) {}
    int64_t length() override { return inner.length(); }
    int64_t read (uint8_t* destination, int64_t count) override;

    std::vector<uint8_t> seen;

private:
    song::SongSource& inner;
};

// After a load without --prepare, one line on `err`: for a refused file that
// prepare would make acceptable, a hint that names the option; for an
// accepted file, a warning for each place the window reads it differently
// from the SMF standard. `seen` holds what the load read.
void adviseAfterLoad (const std::string& path, const song::LoadOutcome& outcome, const std::vector<uint8_t>& seen,
                      std::ostream& err);

} // namespace tunewright::cli

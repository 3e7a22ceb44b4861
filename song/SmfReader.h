// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongPreparer.h"
#include "SourceEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tunewright::song::prep
{

// Reads one file the way the SMF standard describes it, leniently where files
// in the wild stray from it and strictly where a guess would change the music.
// Fills the header fields, eventsIn and unknownChunks of the result; on a
// refusal, its outcome and problem.
class SmfReader
{
public:
    SmfReader (const uint8_t* d, std::size_t n, Preparation& p) : data (d), size (n), result (p) {}

    // Every event but the end-of-track ones, in file order, and the tick of the latest track's end.
    bool read (std::vector<Event>& events, int64_t& endTick);

    struct Lost
    {
        int track;
        int64_t tick;
    };
    std::vector<Lost> lost;      // tracks the end of the file cut short

private:
    bool findHeader (std::size_t& start) const;
    bool fail (Preparation::Outcome outcome, std::string problem);
    bool damagedAt (int track, std::size_t offset, const std::string& what);
    bool readVarLen (std::size_t& pos, std::size_t end, uint32_t& value, bool& tooLong) const;
    bool readTrack (std::size_t pos, std::size_t end, bool cutByFileEnd, std::vector<Event>& events, int64_t& endTick);

    const uint8_t* data;
    std::size_t size;
    Preparation& result;
};

} // namespace tunewright::song::prep

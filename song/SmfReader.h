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

private:
    enum class Found
    {
        smf,
        none,
        cut         // a RIFF wrapper the file ends inside, before its MIDI file
    };

    Found findSmf (std::size_t& start, std::size_t& end);
    bool fail (Preparation::Outcome outcome, std::string problem);
    bool damagedAt (int track, std::size_t offset, const std::string& what);
    bool endsEarly (const std::string& where);     // the file ends where its chunks say more follows
    std::string trackName (int index) const;       // "track 3 of 4"
    bool readVarLen (std::size_t& pos, std::size_t end, uint32_t& value, bool& tooLong) const;
    bool readTrack (std::size_t pos, std::size_t end, std::vector<Event>& events, int64_t& endTick);

    const uint8_t* data;
    std::size_t size;
    Preparation& result;

    std::size_t smfEnd = 0;     // the file's end, or the end of the RIFF data chunk that holds it
    bool dataCut = false;       // that data chunk goes on past the end of the file
    int counted = 0;            // tracks, as the header counts them
};

} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongConverter.h"
#include "SongMap.h"
#include "SongPreparer.h"
#include "SourceEvent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunewright::song::prep
{

// Writes the arranged events as the one track of a format-0 file at division
// 48, re-timed exactly, into result.file; what it has to change it tells in
// result.changes.
class PreparedWriter
{
public:
    PreparedWriter (const uint8_t* source, std::size_t sourceSize, const std::vector<const Event*>& order,
                    int64_t endTick, const SongMap& map, const PrepareOptions& options, Preparation& result);
    // The writer keeps a reference to the options: a temporary would be gone before write().
    PreparedWriter (const uint8_t*, std::size_t, const std::vector<const Event*>&, int64_t, const SongMap&,
                    PrepareOptions&&, Preparation&) = delete;

    // Writes the song, or its events before cutTick with every note still
    // sounding ended there. Changes are told when tell is set. False, with the
    // result's problem, when a pause is longer than the unit can count.
    bool write (int64_t cutTick, bool tell);

    struct Written
    {
        std::size_t end;        // where it ends in the file
        const Event* event;
    };

    // The events the last write wrote, in their order.
    const std::vector<Written>& ends() const noexcept { return written; }

    // The size of the file write (cut, ...) would give for each of cuts, in
    // ascending order and none past the song's end, from what the last write
    // of the whole song wrote: in one pass, without writing.
    std::vector<std::size_t> sizesIfCut (const std::vector<int64_t>& cuts) const;

private:
    // Each source tick at its exact place in 48ths of a quarter note, rounded
    // to the nearest, from the start of the song: no error builds up.
    int64_t deviceTick (int64_t tick) const noexcept
    {
        return (tick * 2 * minDivision + division) / (2 * division);
    }

    const uint8_t* data;
    std::size_t size;
    const std::vector<const Event*>& order;
    int64_t endTick;
    int64_t division;
    const SongMap& map;
    const PrepareOptions& options;
    Preparation& result;
    std::vector<Written> written;
};

constexpr int endOfTrackBytes = 4;     // 00 FF 2F 00, the least a cut song ends with

} // namespace tunewright::song::prep

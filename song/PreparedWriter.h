// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongConverter.h"
#include "SongMap.h"
#include "SongPreparer.h"
#include "SourceEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunewright::song::prep
{

// How many bytes a variable-length quantity of the file takes.
int varLenSize (uint64_t value);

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

    // The options that leave an event out, as bits: they come before the
    // unit's own limits, so what a choice leaves out is never told as a change.
    enum Choice : unsigned
    {
        byTrack = 1,
        byChannel = 2,
        byText = 4
    };
    unsigned leftOutBy (const Event& e) const noexcept;

    // A track left out keeps these: every other track's timing depends on them.
    static bool timesTheSong (const Event& e) noexcept
    {
        return e.status == 0xFF && (e.type == 0x51 || e.type == 0x58);
    }

    // The bytes an event takes after its delta-time, a channel message's
    // status byte apart (that one depends on the event before); 0 when the
    // unit cannot read it, whatever the options.
    uint32_t bodyBytes (const Event& e) const noexcept;

    // Each source tick at its exact place in 48ths of a quarter note, rounded
    // to the nearest, from the start of the song: no error builds up.
    int64_t deviceTick (int64_t tick) const noexcept
    {
        return (tick * 2 * minDivision + division) / (2 * division);
    }

    const std::vector<const Event*>& events() const noexcept { return order; }
    int64_t songEndTick() const noexcept { return endTick; }

private:
    enum class Take
    {
        asItIs,
        textCut,            // to 127 bytes
        longMeta,           // left out: 128 bytes or more
        continuedSysEx,     // F7
        partOfSysEx,        // the first of several parts
        longSysEx           // left out: 129 bytes or more with its F0
    };
    Take take (const Event& e, uint32_t& length) const noexcept;
    void tellLeftOut (std::size_t at, const std::vector<int>& byTrackCount, const std::vector<int>& keptCount,
                      const std::array<int, 16>& byChannelCount);

    const uint8_t* data;
    std::size_t size;
    const std::vector<const Event*>& order;
    int64_t endTick;
    int64_t division;
    const SongMap& map;
    const PrepareOptions& options;
    Preparation& result;
    std::vector<Written> written;
    std::vector<bool> trackLeftOut;
    std::array<bool, 16> channelLeftOut {};
};

constexpr int endOfTrackBytes = 4;     // 00 FF 2F 00, the least a cut song ends with

} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmfReader.h"

#include <algorithm>

namespace tunewright::song::prep
{

bool SmfReader::read (std::vector<Event>& events, int64_t& endTick)
{
    std::size_t start = 0;
    if (! findHeader (start))
        return fail (Preparation::notSmf, "not a Standard MIDI File: it does not begin with \"MThd\"");

    if (size - start < 14)
        return fail (Preparation::damaged, "damaged: the file ends inside its header");

    const uint32_t headerLength = bigEndian (data + start + 4, 4);
    if (headerLength < 6 || headerLength > size - start - 8)
        return fail (Preparation::damaged, "damaged: its header has a length of " + std::to_string (headerLength)
                                               + " bytes");

    result.format = int (bigEndian (data + start + 8, 2));
    const int division = int (bigEndian (data + start + 12, 2));

    if (result.format == 2)
        return fail (Preparation::formatTwo,
                     "a format-2 file: its tracks are separate patterns, not parts played together, so "
                     "they cannot be merged into one song; export the song from your sequencer as a "
                     "format-0 or format-1 file");

    if (result.format > 2)
        return fail (Preparation::unknownFormat,
                     "format " + std::to_string (result.format) + " is not a Standard MIDI File format");

    if ((division & 0x8000) != 0)
    {
        const int frames = 256 - (division >> 8);
        return fail (Preparation::smpteDivision,
                     "its timing counts SMPTE frames (" + std::to_string (frames) + " frames a second, "
                         + std::to_string (division & 0xFF) + " ticks a frame), not beats, and the unit "
                         "counts quarter notes; export the song with its resolution in ticks per quarter "
                         "note (PPQ)");
    }

    if (division == 0)
        return fail (Preparation::damaged, "damaged: its division is 0 ticks per quarter note");

    result.division = division;
    endTick = 0;

    // Chunks follow the header, whatever its length; any type but MTrk is skipped.
    std::size_t pos = start + 8 + headerLength;

    while (size - pos >= 8)
    {
        const uint8_t* chunk = data + pos;
        const uint32_t declared = bigEndian (chunk + 4, 4);
        const std::size_t available = size - pos - 8;
        const bool cut = declared > available;
        const std::size_t length = cut ? available : declared;

        if (std::equal (chunk, chunk + 4, "MTrk"))
        {
            if (! readTrack (pos + 8, pos + 8 + length, cut, events, endTick))
                return false;
            ++result.tracks;
        }
        else
        {
            ++result.unknownChunks;
        }

        pos += 8 + length;
    }

    if (result.tracks == 0)
        return fail (Preparation::noTracks, "it holds no track (no \"MTrk\" chunk)");

    return true;
}

// A file wrapped in RIFF (an .rmi file) holds the SMF in its "data" chunk.
bool SmfReader::findHeader (std::size_t& start) const
{
    if (size >= 4 && std::equal (data, data + 4, "MThd"))
        return true;

    if (size < 20 || ! std::equal (data, data + 4, "RIFF") || ! std::equal (data + 8, data + 12, "RMID"))
        return false;

    // pos <= size first: a pad byte missing at the very end must not wrap size - pos.
    for (std::size_t pos = 12; pos <= size && size - pos >= 8;)
    {
        const uint32_t length = uint32_t (data[pos + 4]) | uint32_t (data[pos + 5]) << 8
                                | uint32_t (data[pos + 6]) << 16 | uint32_t (data[pos + 7]) << 24;

        if (std::equal (data + pos, data + pos + 4, "data"))
        {
            start = pos + 8;
            return size - start >= 4 && std::equal (data + start, data + start + 4, "MThd");
        }

        if (length > size - pos - 8)
            return false;
        pos += 8 + length + (length & 1);
    }

    return false;
}

bool SmfReader::fail (Preparation::Outcome outcome, std::string problem)
{
    result.outcome = outcome;
    result.problem = std::move (problem);
    return false;
}

bool SmfReader::damagedAt (int track, std::size_t offset, const std::string& what)
{
    return fail (Preparation::damaged, "damaged: track " + std::to_string (track + 1) + ", byte "
                                           + std::to_string (offset) + ": " + what);
}

// Reads a variable-length quantity of at most 4 bytes; false when the chunk
// ends inside it, tooLong when a fifth byte would be needed.
bool SmfReader::readVarLen (std::size_t& pos, std::size_t end, uint32_t& value, bool& tooLong) const
{
    value = 0;
    tooLong = false;

    for (int i = 0; i < 4; ++i)
    {
        if (pos >= end)
            return false;

        const uint8_t b = data[pos++];
        value = (value << 7) | (b & 0x7Fu);

        if (b < 0x80)
            return true;
    }

    tooLong = true;
    return true;
}

bool SmfReader::readTrack (std::size_t pos, std::size_t end, bool cutByFileEnd, std::vector<Event>& events, int64_t& endTick)
{
    const int track = result.tracks;
    int64_t tick = 0;
    uint8_t running = 0;

    // An event the chunk ends inside: a damaged file, unless the file itself
    // was cut short, when the events before it are kept and the loss is told.
    const auto cutShort = [&] (std::size_t at) {
        if (! cutByFileEnd)
            return damagedAt (track, at, "the track chunk ends inside an event");
        lost.push_back ({ track, tick });
        return true;
    };

    while (pos < end)
    {
        const std::size_t eventStart = pos;
        uint32_t delta = 0;
        bool tooLong = false;

        if (! readVarLen (pos, end, delta, tooLong))
            return cutShort (eventStart);
        if (tooLong)
            return damagedAt (track, eventStart, "a delta-time longer than four bytes");

        tick += delta;

        if (pos >= end)
            return cutShort (eventStart);

        Event e;
        e.tick = tick;
        e.track = track;

        const std::size_t statusAt = pos;
        if (data[pos] >= 0x80)
        {
            e.status = data[pos++];
        }
        else
        {
            // Meta and SysEx events keep the running status here, as the
            // converter and most readers do, though the standard cancels it.
            if (running == 0)
                return damagedAt (track, statusAt, "a data byte (" + hexByte (data[pos])
                                                       + ") where an event should begin");
            e.status = running;
        }

        if (e.status == 0xFF || e.status == 0xF0 || e.status == 0xF7)
        {
            if (e.status == 0xFF)
            {
                if (pos >= end)
                    return cutShort (eventStart);
                e.type = data[pos++];
            }

            uint32_t length = 0;
            if (! readVarLen (pos, end, length, tooLong))
                return cutShort (eventStart);
            if (tooLong)
                return damagedAt (track, statusAt, "an event length longer than four bytes");
            if (length > end - pos)
                return cutShort (eventStart);

            e.bodyAt = uint32_t (pos);
            e.bodyLength = length;
            pos += length;
            ++result.eventsIn;

            if (e.status == 0xFF && e.type == 0x2F)
            {
                endTick = std::max (endTick, tick);
                return true;
            }

            events.push_back (e);
            endTick = std::max (endTick, tick);
            continue;
        }

        if (e.status < 0x80 || e.status > 0xEF)
            return damagedAt (track, statusAt, "status byte " + hexByte (e.status)
                                                   + ", which has no place in a MIDI file");

        const int kind = e.status & 0xF0;
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;

        if (end - pos < std::size_t (dataBytes))
            return cutShort (eventStart);

        for (int i = 0; i < dataBytes; ++i)
            if (data[pos + std::size_t (i)] >= 0x80)
                return damagedAt (track, pos + std::size_t (i), "a channel message cut short by status byte "
                                                                    + hexByte (data[pos + std::size_t (i)]));

        e.data1 = data[pos];
        e.data2 = dataBytes == 2 ? data[pos + 1] : 0;
        pos += std::size_t (dataBytes);
        running = e.status;
        ++result.eventsIn;
        events.push_back (e);
        endTick = std::max (endTick, tick);
    }

    return true;
}
} // namespace tunewright::song::prep

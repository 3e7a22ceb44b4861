// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmfReader.h"

#include <algorithm>

namespace tunewright::song::prep
{

bool SmfReader::read (std::vector<Event>& events, int64_t& endTick)
{
    std::size_t start = 0;
    switch (findSmf (start, smfEnd))
    {
        case Found::smf:     break;
        case Found::none:    return fail (Preparation::notSmf, "not a Standard MIDI File: it does not begin with \"MThd\"");
        case Found::cut:     return endsEarly ("before the MIDI data in its RIFF wrapper");
    }

    if (smfEnd - start < 14)
        return endsEarly ("inside its header");

    const uint32_t headerLength = bigEndian (data + start + 4, 4);
    if (headerLength < 6 || headerLength > smfEnd - start - 8)
        return fail (Preparation::damaged, "damaged: its header has a length of " + std::to_string (headerLength)
                                               + " bytes");

    result.format = int (bigEndian (data + start + 8, 2));
    counted = int (bigEndian (data + start + 10, 2));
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

    // Chunks follow the header, whatever its length; any type but MTrk is
    // skipped. A chunk whose data the file does not hold whole, or tracks
    // fewer than the header counts, are what a cut leaves: whatever would be
    // read of such a file is a shorter song than the one it held.
    std::size_t pos = start + 8 + headerLength;

    while (pos < smfEnd)
    {
        const bool tracksToCome = result.tracks < counted;

        if (smfEnd - pos < 8)
        {
            if (tracksToCome)
                return endsEarly ("in the chunk header where " + trackName (result.tracks) + " should begin");
            break;      // a few stray bytes after the last track
        }

        const uint8_t* chunk = data + pos;
        const uint32_t declared = bigEndian (chunk + 4, 4);
        const bool isTrack = std::equal (chunk, chunk + 4, "MTrk");

        if (declared > smfEnd - pos - 8)
        {
            if (isTrack)
                return endsEarly ("inside " + trackName (result.tracks));
            if (tracksToCome)
                return endsEarly ("inside a chunk of another kind, before " + trackName (result.tracks));
            ++result.unknownChunks;     // after every track: the song is whole
            break;
        }

        if (isTrack)
        {
            if (! readTrack (pos + 8, pos + 8 + declared, events, endTick))
                return false;
            ++result.tracks;
        }
        else
        {
            ++result.unknownChunks;
        }

        pos += 8 + declared;
    }

    if (result.tracks < counted)
        return endsEarly (result.tracks == 0 ? "after its header, before " + trackName (0)
                                             : "after track " + std::to_string (result.tracks) + " of the "
                                                   + std::to_string (counted) + " its header counts");

    if (result.tracks == 0)
        return fail (Preparation::noTracks, "it holds no track (no \"MTrk\" chunk)");

    // Whole as a MIDI file, but its RIFF wrapper says more was to come.
    if (dataCut)
        return endsEarly ("inside the RIFF data chunk that holds the MIDI file, after its last track");

    return true;
}

// A file wrapped in RIFF (an .rmi file) holds the SMF in its "data" chunk,
// and only the bytes that chunk gives belong to it: the RIFF's own chunks
// after it are none of the SMF's.
SmfReader::Found SmfReader::findSmf (std::size_t& start, std::size_t& end)
{
    end = size;

    if (size >= 4 && std::equal (data, data + 4, "MThd"))
        return Found::smf;

    if (size < 12 || ! std::equal (data, data + 4, "RIFF") || ! std::equal (data + 8, data + 12, "RMID"))
        return Found::none;

    // pos <= size first: a pad byte missing at the very end must not wrap size - pos.
    std::size_t pos = 12;
    for (; pos <= size && size - pos >= 8;)
    {
        const uint32_t length = uint32_t (data[pos + 4]) | uint32_t (data[pos + 5]) << 8
                                | uint32_t (data[pos + 6]) << 16 | uint32_t (data[pos + 7]) << 24;
        const bool cut = length > size - pos - 8;

        if (std::equal (data + pos, data + pos + 4, "data"))
        {
            start = pos + 8;
            dataCut = cut;
            end = cut ? size : start + length;
            if (end - start < 4)
                return cut ? Found::cut : Found::none;
            return std::equal (data + start, data + start + 4, "MThd") ? Found::smf : Found::none;
        }

        if (cut)
            return Found::cut;
        pos += 8 + length + (length & 1);
    }

    // The header of a chunk cut short, or a RIFF that says more follows: the data chunk may have been next.
    const uint32_t riffLength = uint32_t (data[4]) | uint32_t (data[5]) << 8 | uint32_t (data[6]) << 16
                                | uint32_t (data[7]) << 24;
    return pos < size || riffLength > size - 8 ? Found::cut : Found::none;
}

std::string SmfReader::trackName (int index) const
{
    const int number = index + 1;
    return "track " + std::to_string (number) + (number <= counted ? " of " + std::to_string (counted) : std::string());
}

bool SmfReader::endsEarly (const std::string& where)
{
    // Inside a RIFF data chunk the file holds whole, the chunk ends there, not the file.
    if (smfEnd < size)
        return fail (Preparation::damaged, "damaged: the RIFF data chunk that holds the MIDI file ends at byte "
                                               + std::to_string (smfEnd) + ", " + where);

    return fail (Preparation::truncated, "the file ends at byte " + std::to_string (size) + ", " + where
                                             + ": it looks cut short (a download or copy that did not finish)");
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

bool SmfReader::readTrack (std::size_t pos, std::size_t end, std::vector<Event>& events, int64_t& endTick)
{
    const int track = result.tracks;
    int64_t tick = 0;
    uint8_t running = 0;

    const auto endsInsideEvent = [&] (std::size_t at) { return damagedAt (track, at, "the track chunk ends inside an event"); };

    while (pos < end)
    {
        const std::size_t eventStart = pos;
        uint32_t delta = 0;
        bool tooLong = false;

        if (! readVarLen (pos, end, delta, tooLong))
            return endsInsideEvent (eventStart);
        if (tooLong)
            return damagedAt (track, eventStart, "a delta-time longer than four bytes");

        tick += delta;

        if (pos >= end)
            return endsInsideEvent (eventStart);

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
                    return endsInsideEvent (eventStart);
                e.type = data[pos++];
            }

            uint32_t length = 0;
            if (! readVarLen (pos, end, length, tooLong))
                return endsInsideEvent (eventStart);
            if (tooLong)
                return damagedAt (track, statusAt, "an event length longer than four bytes");
            if (length > end - pos)
                return endsInsideEvent (eventStart);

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
            return endsInsideEvent (eventStart);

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

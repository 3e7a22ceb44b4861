// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongPreparer.h"
#include "SongConverter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>

namespace tunewright::song
{
namespace
{
constexpr int preparedHeaderSize = songHeaderSize;     // MThd chunk and the MTrk chunk header
constexpr int64_t maxDeviceDelta = 0x1FFFFF;           // the converter reads three delta-time bytes at most
constexpr int endOfTrackBytes = 4;                      // 00 FF 2F 00, the least a cut song ends with

struct Event
{
    int64_t tick = 0;           // source ticks from the start
    int track = 0;              // 0-based
    uint8_t status = 0;         // 8n to En, F0, F7 or FF
    uint8_t type = 0;           // meta type
    uint8_t data1 = 0, data2 = 0;
    uint32_t bodyAt = 0;        // meta and SysEx: where their bytes are in the source
    uint32_t bodyLength = 0;

    bool isNoteOn() const noexcept { return (status & 0xF0) == 0x90 && data2 != 0; }
    bool isNoteOff() const noexcept
    {
        return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0);
    }
    int key() const noexcept { return (status & 0x0F) * 128 + data1; }
};

uint32_t bigEndian (const uint8_t* p, int bytes) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

std::string hexByte (int b)
{
    char s[4];
    std::snprintf (s, sizeof (s), "%02X", b & 0xFF);
    return s;
}

const char* metaName (int type)
{
    switch (type)
    {
        case 0x01: return "text event";
        case 0x02: return "copyright notice";
        case 0x03: return "track name";
        case 0x04: return "instrument name";
        case 0x05: return "lyric";
        case 0x06: return "marker";
        case 0x07: return "cue point";
        case 0x08: return "program name";
        case 0x09: return "device name";
        case 0x7F: return "sequencer-specific meta event";
        default:   return nullptr;
    }
}

std::string metaDescription (int type)
{
    if (const char* name = metaName (type))
        return name;
    return "meta event of type " + hexByte (type);
}

bool isTextType (int type) noexcept { return type >= 0x01 && type <= 0x0F; }

//==============================================================================
// Reads one file the way the SMF standard describes it, leniently where files
// in the wild stray from it and strictly where a guess would change the music.
class Reader
{
public:
    Reader (const uint8_t* d, std::size_t n, Preparation& p) : data (d), size (n), result (p) {}

    bool read (std::vector<Event>& events, int64_t& endTick)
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

private:
    // A file wrapped in RIFF (an .rmi file) holds the SMF in its "data" chunk.
    bool findHeader (std::size_t& start) const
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

    bool fail (Preparation::Outcome outcome, std::string problem)
    {
        result.outcome = outcome;
        result.problem = std::move (problem);
        return false;
    }

    bool damagedAt (int track, std::size_t offset, const std::string& what)
    {
        return fail (Preparation::damaged, "damaged: track " + std::to_string (track + 1) + ", byte "
                                               + std::to_string (offset) + ": " + what);
    }

    // Reads a variable-length quantity of at most 4 bytes; false when the chunk
    // ends inside it, tooLong when a fifth byte would be needed.
    bool readVarLen (std::size_t& pos, std::size_t end, uint32_t& value, bool& tooLong) const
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

    bool readTrack (std::size_t pos, std::size_t end, bool cutByFileEnd, std::vector<Event>& events, int64_t& endTick)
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

    const uint8_t* data;
    std::size_t size;
    Preparation& result;

public:
    struct Lost
    {
        int track;
        int64_t tick;
    };
    std::vector<Lost> lost;      // tracks the end of the file cut short
};

//==============================================================================
// Bars and beats from the song's time signatures, seconds from its tempo map.
class SongMap
{
public:
    SongMap (int d) : division (d) {}

    void addTimeSignature (int64_t tick, int numerator, int denominatorPower)
    {
        // Kept as sane as a sequencer would show them, so a broken value cannot stall the count.
        signatures.push_back ({ tick, std::clamp (numerator, 1, 255), std::clamp (denominatorPower, 0, 6) });
    }

    void addTempo (int64_t tick, uint32_t microsecondsPerQuarter)
    {
        tempos.push_back ({ tick, microsecondsPerQuarter == 0 ? 1u : microsecondsPerQuarter });
    }

    // The first tick of the bar that holds tick.
    int64_t barStart (int64_t tick) const
    {
        int64_t from = 0;
        int numerator = 4, power = 2;

        for (const auto& s : signatures)
        {
            if (s.tick > tick)
                break;
            from = s.tick;
            numerator = s.numerator;
            power = s.power;
        }

        const int64_t barLength = (int64_t (division) * 4 * scale >> power) * numerator;
        const int64_t bars = (tick - from) * scale / barLength;
        return from + (bars * barLength + scale - 1) / scale;
    }

    SongPosition at (int64_t tick) const
    {
        SongPosition p;

        int64_t bar = 0, from = 0;
        int numerator = 4, power = 2;

        const auto beatLength = [&] { return int64_t (division) * 4 * scale >> power; };

        for (const auto& s : signatures)
        {
            if (s.tick > tick)
                break;
            const int64_t barLength = beatLength() * numerator;
            // A signature in the middle of a bar starts a new one.
            bar += ((s.tick - from) * scale + barLength - 1) / barLength;
            from = s.tick;
            numerator = s.numerator;
            power = s.power;
        }

        const int64_t barLength = beatLength() * numerator;
        const int64_t into = (tick - from) * scale;
        p.bar = bar + into / barLength + 1;
        p.beat = (into % barLength) / beatLength() + 1;

        // Ticks times microseconds, a whole number a double holds exactly for any real song.
        double tickMicroseconds = 0;
        int64_t last = 0;
        uint32_t tempo = 500000;
        for (const auto& t : tempos)
        {
            if (t.tick > tick)
                break;
            tickMicroseconds += double (t.tick - last) * tempo;
            last = t.tick;
            tempo = t.microseconds;
        }
        tickMicroseconds += double (tick - last) * tempo;
        p.seconds = tickMicroseconds / division / 1e6;
        return p;
    }

private:
    // Bar and beat lengths in units of 1/64 tick, so every one is a whole number.
    static constexpr int64_t scale = 64;

    struct Signature
    {
        int64_t tick;
        int numerator, power;
    };
    struct Tempo
    {
        int64_t tick;
        uint32_t microseconds;
    };

    int division;
    std::vector<Signature> signatures;     // in song order
    std::vector<Tempo> tempos;
};

// Within one instant, a note-off that ends a note sounding from before moves
// ahead of the note-ons of the same key and channel there (typically another
// track's), so the new note is not cut at once and the old one is not left
// hanging. Anything else keeps the order of the tracks, and each track its own.
class NoteOrder
{
public:
    void orderInstant (std::vector<const Event*>& out, std::size_t begin)
    {
        if (out.size() - begin == 1)
        {
            count (*out.back());
            return;
        }

        ++generation;
        std::vector<const Event*> group (out.begin() + long (begin), out.end());
        out.resize (begin);

        for (const Event* e : group)
        {
            const bool channelNote = e->status >= 0x80 && e->status < 0xA0;
            const int key = channelNote ? e->key() : 0;

            if (channelNote && stamp[size_t (key)] != generation)
            {
                stamp[size_t (key)] = generation;
                before[size_t (key)] = sounding[size_t (key)];
            }

            auto at = out.end();
            if (channelNote && e->isNoteOff() && before[size_t (key)] > 0)
            {
                --before[size_t (key)];
                at = std::find_if (out.begin() + long (begin), out.end(),
                                   [key] (const Event* o) { return o->isNoteOn() && o->key() == key; });
            }
            out.insert (at, e);
            count (*e);
        }
    }

private:
    void count (const Event& e)
    {
        if (e.isNoteOn())
            ++sounding[size_t (e.key())];
        else if (e.isNoteOff() && sounding[size_t (e.key())] > 0)
            --sounding[size_t (e.key())];
    }

    std::array<int, 16 * 128> sounding {}, before {};
    std::array<uint32_t, 16 * 128> stamp {};
    uint32_t generation = 0;
};

//==============================================================================
class Writer
{
public:
    explicit Writer (std::vector<uint8_t>& f) : file (f) {}

    void varLen (uint32_t value)
    {
        uint8_t bytes[5];
        int n = 0;
        do
        {
            bytes[n++] = uint8_t (value & 0x7F);
            value >>= 7;
        } while (value != 0);

        while (n > 1)
            file.push_back (uint8_t (bytes[--n] | 0x80));
        file.push_back (bytes[0]);
    }

    void byte (uint8_t b) { file.push_back (b); }
    void bytes (const uint8_t* p, std::size_t n) { file.insert (file.end(), p, p + n); }

    std::vector<uint8_t>& file;
};

void putBigEndian (std::vector<uint8_t>& file, std::size_t at, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        file[at + std::size_t (i)] = uint8_t (value & 0xFF);
}

// Cuts a text to at most 127 bytes, not in the middle of a UTF-8 character.
uint32_t textCut (const uint8_t* text, uint32_t length)
{
    constexpr uint32_t limit = 127;
    if (length <= limit)
        return length;

    uint32_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (text[cut] & 0xC0) == 0x80; ++back)
        --cut;
    return (text[cut] & 0xC0) == 0x80 ? limit : cut;
}

} // namespace

std::string describePosition (const SongPosition& position)
{
    const auto total = int64_t (position.seconds);
    char text[96];
    std::snprintf (text, sizeof (text), "bar %lld, beat %lld (%lld:%02lld)", (long long) position.bar,
                   (long long) position.beat, (long long) (total / 60), (long long) (total % 60));
    return text;
}

Preparation prepareSong (const uint8_t* data, std::size_t size, const PrepareOptions& options)
{
    Preparation result;
    std::vector<Event> events;
    int64_t endTick = 0;

    Reader reader (data, size, result);
    if (! reader.read (events, endTick))
        return result;

    const int64_t division = result.division;

    // Track order, then each track's own order, at every instant.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });

    SongMap map (result.division);
    for (const auto& e : events)
    {
        if (e.status == 0xFF && e.type == 0x58 && e.bodyLength >= 2)
            map.addTimeSignature (e.tick, data[e.bodyAt], data[e.bodyAt + 1]);
        else if (e.status == 0xFF && e.type == 0x51 && e.bodyLength >= 3)
            map.addTempo (e.tick, bigEndian (data + e.bodyAt, 3));
    }

    for (const auto& l : reader.lost)
        result.changes.push_back ({ map.at (l.tick), l.track + 1,
                                    "the file ends inside this track: its events from here on are missing", l.tick });

    std::vector<const Event*> order;
    order.reserve (events.size());
    NoteOrder noteOrder;

    for (std::size_t i = 0; i < events.size();)
    {
        const std::size_t begin = order.size();
        std::size_t j = i;
        for (; j < events.size() && events[j].tick == events[i].tick; ++j)
            order.push_back (&events[j]);
        noteOrder.orderInstant (order, begin);
        i = j;
    }

    // Each source tick at its exact place in 48ths of a quarter note, rounded
    // to the nearest, from the start of the song: no error builds up.
    const auto deviceTick = [division] (int64_t tick) {
        return (tick * 2 * minDivision + division) / (2 * division);
    };

    std::vector<uint8_t>& file = result.file;

    // Where each written event ends, and its source tick, to tell where a song stops fitting.
    std::vector<std::pair<std::size_t, int64_t>> ends;
    ends.reserve (order.size());

    // Writes the song, or its events before cutTick with every note still
    // sounding ended there. Changes are told on the first pass only.
    const auto writeSong = [&] (int64_t cutTick, bool tell) -> bool {
        file.clear();
        file.reserve (size + 64);
        file.insert (file.end(), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, uint8_t (minDivision),
                                   'M', 'T', 'r', 'k', 0, 0, 0, 0 });
        Writer out (file);
        ends.clear();
        result.eventsOut = 0;
        result.textEventsDropped = 0;
        int64_t lastDeviceTick = 0;
        uint8_t lastStatus = 0;
        std::array<int, 16 * 128> sounding {};

        const auto change = [&] (const Event& e, std::string what) {
            if (tell)
                result.changes.push_back ({ map.at (e.tick), e.track + 1, std::move (what), e.tick });
        };

        const auto delta = [&] (int64_t tick) -> bool {
            const int64_t now = deviceTick (tick);
            const int64_t d = now - lastDeviceTick;
            if (d > maxDeviceDelta)
            {
                result.outcome = Preparation::damaged;
                result.problem = "a pause of " + std::to_string (d / minDivision) + " quarter notes at "
                                 + describePosition (map.at (tick)) + " is longer than the unit can count ("
                                 + std::to_string (maxDeviceDelta / minDivision) + ")";
                return false;
            }
            out.varLen (uint32_t (d));
            lastDeviceTick = now;
            return true;
        };

        const auto channelMessage = [&] (uint8_t status, uint8_t data1, uint8_t data2) {
            // The standard cancels running status after meta and SysEx events, so the status is written again there.
            if (status != lastStatus)
                out.byte (status);
            out.byte (data1);
            if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0)
                out.byte (data2);
            lastStatus = status;
        };

        for (const Event* p : order)
        {
            const Event& e = *p;
            const uint8_t* body = data + e.bodyAt;

            if (e.tick >= cutTick)
                break;

            if (e.status == 0xFF)
            {
                uint32_t length = e.bodyLength;

                if (isTextType (e.type) && options.dropText)
                {
                    ++result.textEventsDropped;
                    continue;
                }

                if (length >= 128)
                {
                    if (! isTextType (e.type))
                    {
                        change (e, "left out: " + metaDescription (e.type) + " of " + std::to_string (length)
                                       + " bytes (the unit reads lengths up to 127 only)");
                        continue;
                    }

                    length = textCut (body, length);
                    change (e, metaDescription (e.type) + " of " + std::to_string (e.bodyLength) + " bytes cut to "
                                   + std::to_string (length));
                }

                if (! delta (e.tick))
                    return false;
                out.byte (0xFF);
                out.byte (e.type);
                out.varLen (length);
                out.bytes (body, length);
                lastStatus = 0;
            }
            else if (e.status == 0xF0 || e.status == 0xF7)
            {
                if (e.status == 0xF7)
                {
                    change (e, "left out: an F7 SysEx event (a continued or escaped message) of "
                                   + std::to_string (e.bodyLength) + " bytes, which the unit cannot read");
                    continue;
                }

                if (e.bodyLength == 0 || body[e.bodyLength - 1] != 0xF7)
                {
                    change (e, "left out: the first part of a SysEx message sent in several parts ("
                                   + std::to_string (e.bodyLength) + " bytes)");
                    continue;
                }

                if (e.bodyLength >= 128)
                {
                    change (e, "left out: SysEx message of " + std::to_string (e.bodyLength + 1)
                                   + " bytes (F0 " + hexByte (body[0]) + " ...; the unit reads up to 128)");
                    continue;
                }

                if (! delta (e.tick))
                    return false;
                out.byte (0xF0);
                out.varLen (e.bodyLength);
                out.bytes (body, e.bodyLength);
                lastStatus = 0;
            }
            else
            {
                if (! delta (e.tick))
                    return false;
                channelMessage (e.status, e.data1, e.data2);

                if (e.isNoteOn())
                    ++sounding[size_t (e.key())];
                else if (e.isNoteOff() && sounding[size_t (e.key())] > 0)
                    --sounding[size_t (e.key())];
            }

            ends.push_back ({ file.size(), e.tick });
            ++result.eventsOut;
        }

        // A song cut short ends every note it started.
        const int64_t songEnd = std::min (endTick, cutTick);
        if (cutTick <= endTick)
        {
            for (std::size_t key = 0; key < sounding.size(); ++key)
            {
                for (int n = 0; n < sounding[key]; ++n)
                {
                    if (! delta (songEnd))
                        return false;
                    channelMessage (uint8_t (0x80 | (key / 128)), uint8_t (key % 128), 0);
                    ++result.eventsOut;
                }
            }
        }

        // One end of track, where the latest track ended.
        if (! delta (songEnd))
            return false;
        out.byte (0xFF);
        out.byte (0x2F);
        out.byte (0x00);
        ++result.eventsOut;

        putBigEndian (file, 18, uint32_t (file.size() - preparedHeaderSize), 4);
        return true;
    };

    constexpr int64_t wholeSong = std::numeric_limits<int64_t>::max();
    if (! writeSong (wholeSong, true))
        return result;

    if (file.size() > std::size_t (maxSongContent))
    {
        result.outcome = Preparation::tooLarge;
        result.bytesOver = int (std::min<std::size_t> (file.size() - std::size_t (maxSongContent), 0x7FFFFFFF));

        const auto firstLeftOver = std::find_if (ends.begin(), ends.end(), [] (const auto& written) {
            return written.first + endOfTrackBytes > std::size_t (maxSongContent);
        });
        result.lastEventFits = firstLeftOver == ends.end();
        const int64_t fitsUntil = result.lastEventFits ? endTick : firstLeftOver->second;
        result.fitsUntil = map.at (fitsUntil);
        result.problem = "the song is " + std::to_string (file.size()) + " bytes, " + std::to_string (result.bytesOver)
                         + " over the " + std::to_string (maxSongContent) + " the unit keeps";

        if (! options.cutToFit)
            return result;

        // Back a bar at a time from the bar where it stops fitting: the notes
        // ended at the cut take bytes too.
        // Each step leaves out at least the last event kept, however short a bar is.
        int64_t cut = map.barStart (fitsUntil);
        while (cut > 0)
        {
            if (! writeSong (cut, false))
                return result;
            if (file.size() <= std::size_t (maxSongContent))
                break;
            cut = ends.empty() ? 0 : map.barStart (ends.back().second);
        }

        if (cut <= 0)
        {
            writeSong (wholeSong, false);
            result.problem += "; not even its first bar fits";
            return result;
        }

        // What was told of the part that is gone no longer matters.
        const auto gone = std::remove_if (result.changes.begin(), result.changes.end(),
                                          [cut] (const PrepareChange& c) { return c.tick >= cut; });
        result.changes.erase (gone, result.changes.end());
        const auto at = map.at (cut);
        result.changes.push_back ({ at, 0, "the song ends here, before bar " + std::to_string (at.bar) + " of "
                                               + std::to_string (map.at (endTick).bar) + " (--cut-to-fit)", cut });
        result.bytesOver = 0;
        result.problem.clear();
    }

    // The converter itself must read the file back byte for byte: factor 1, nothing to re-time.
    auto image = std::make_unique<SongImage>();
    std::fill_n (image->begin(), songImageFillSize, uint8_t { 0xFF });
    SongConverter converter;
    const auto read = converter.convert (file.data(), int (file.size()), *image);

    if (read != Converted || converter.writePos != int (file.size())
        || ! std::equal (file.begin(), file.end(), image->begin()))
    {
        result.outcome = Preparation::damaged;
        result.problem = "internal error: the unit's converter does not read the prepared song back unchanged";
        return result;
    }

    result.outcome = Preparation::prepared;
    return result;
}

std::vector<std::string> nonStandardReadings (const uint8_t* data, std::size_t size)
{
    std::vector<std::string> found;

    if (size < std::size_t (songHeaderSize) || ! std::equal (data, data + 4, "MThd") || data[9] != 0)
        return found;

    const int division = data[12] * 256 + data[13];
    if (division >= minDivision && division % minDivision != 0)
    {
        const int factor = division / minDivision;
        const double tempoShare = double (division) / factor / minDivision;
        char text[320];
        std::snprintf (text, sizeof (text),
                       "division %d is not a multiple of 48: the window re-times by %d, so a quarter note "
                       "becomes %d of the unit's ticks instead of 48 and the song plays at %.0f %% of its tempo",
                       division, factor, division / factor, 100.0 / tempoShare);
        found.push_back (text);
    }

    // The track as the converter walks it (one-byte lengths), telling each event
    // whose length byte the standard reads as the start of a longer number.
    std::size_t pos = songHeaderSize;
    uint8_t running = 0;
    int reported = 0, more = 0;

    while (pos < size)
    {
        int bytes = 0;
        while (pos < size && bytes < 3 && data[pos] >= 0x80)
            ++pos, ++bytes;
        if (pos >= size || bytes == 3)
            break;
        ++pos;
        if (pos >= size)
            break;

        uint8_t status = running;
        if (data[pos] >= 0x80)
            status = data[pos++];

        if (status == 0xFF || status == 0xF0)
        {
            const std::size_t eventAt = pos - 1;
            if (status == 0xFF)
            {
                if (pos >= size)
                    break;
                if (data[pos++] == 0x2F)
                    break;
            }
            if (pos >= size)
                break;

            const uint8_t length = data[pos];
            if (length >= 0x80)
            {
                if (reported < 3)
                {
                    // What the standard reads: a variable-length quantity.
                    uint32_t standard = 0;
                    std::size_t p = pos;
                    for (int i = 0; i < 4 && p < size; ++i)
                    {
                        standard = (standard << 7) | (data[p] & 0x7Fu);
                        if (data[p++] < 0x80)
                            break;
                    }
                    found.push_back ("the " + std::string (status == 0xFF ? "meta" : "SysEx") + " event at byte "
                                     + std::to_string (eventAt) + " has length byte " + hexByte (length)
                                     + ": the window reads " + std::to_string (length) + " bytes, the SMF standard "
                                     + std::to_string (standard) + ", so the events after it may differ");
                    ++reported;
                }
                else
                {
                    ++more;
                }
            }
            pos += 1 + std::size_t (length);
            continue;
        }

        if (status >= 0x80 && status < 0xF0)
        {
            const int kind = status & 0xF0;
            pos += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
        if (status >= 0x80)
            running = status;
    }

    if (more > 0)
        found.push_back (std::to_string (more) + " more meta or SysEx events have a length byte of 0x80 or more");

    return found;
}

} // namespace tunewright::song

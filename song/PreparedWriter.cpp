// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreparedWriter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace tunewright::song::prep
{
namespace
{
// The header write() emits is 22 bytes, the 14-byte MThd chunk and the 8-byte MTrk chunk header;
// the track length stored at offset 18 counts every byte after them.
constexpr int preparedHeaderSize = songHeaderSize;     // MThd chunk and the MTrk chunk header
// Three varLen bytes carry 3 × 7 = 21 bits, so the largest delta the unit takes is 2097151 device
// ticks.
constexpr int64_t maxDeviceDelta = 0x1FFFFF;           // the converter reads three delta-time bytes at most

// Gives null for any type without a listed name, so that metaDescription falls back to its hex
// number.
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

// Appends to the caller's vector through the reference; it keeps no position or state of its own.
class Writer
{
public:
    explicit Writer (std::vector<uint8_t>& f) : file (f) {}

    // Writes a MIDI variable-length number, most significant 7-bit group first, with bit 0x80 set
    // on every byte but the last. Example: 200 gives groups 0x48 then 0x01, written as 0x81 0x48.
    // A uint32_t needs at most five groups.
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

// Overwrites bytes already in the file, highest byte first, so the file must already hold at +
// bytes bytes.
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
    // Only called when length > 127, so text[127] exists. If byte 127 is a UTF-8 continuation
    // byte, the cut steps back, at most three times, to the lead byte and cuts before it. Example:
    // a two-byte character at 126–127 gives a cut of 126.
    for (int back = 0; back < 3 && cut > 0 && (text[cut] & 0xC0) == 0x80; ++back)
        --cut;
    // Still on a continuation byte after three steps means the bytes are not well-formed UTF-8,
    // and the plain 127-byte cut is kept.
    return (text[cut] & 0xC0) == 0x80 ? limit : cut;
}

// In ticks as well as quarter notes: a pause just over the limit would read
// as the limit itself in whole quarter notes.
std::string tooLongPause (int64_t ticks, const SongPosition& at)
{
    // snprintf cuts the text to fit this buffer rather than overrun it.
    char text[320];
    std::snprintf (text, sizeof (text),
                   "a pause of %.1f quarter notes at %s is longer than the unit can count: at %d ticks a quarter "
                   "note, %lld ticks where it counts %lld at most",
                   double (ticks) / minDivision, describePosition (at).c_str(), minDivision, (long long) ticks,
                   (long long) maxDeviceDelta);
    return text;
}

} // namespace

// The byte count varLen writes for the same value: 0 to 127 take 1, 128 takes 2, and 0x1FFFFF
// takes 3.
int varLenSize (uint64_t value)
{
    int n = 1;
    while ((value >>= 7) != 0)
        ++n;
    return n;
}

PreparedWriter::PreparedWriter (const uint8_t* source, std::size_t sourceSize, const std::vector<const Event*>& events,
                                int64_t songEndTick, const SongMap& songMap, const PrepareOptions& prepareOptions,
                                Preparation& preparation)
    : data (source), size (sourceSize), order (events), endTick (songEndTick), division (preparation.division),
      map (songMap), options (prepareOptions), result (preparation), trackLeftOut (size_t (preparation.tracks), false)
{
    written.reserve (order.size());
    // Option numbers count from 1 and the flags from 0; numbers out of range are ignored, and a
    // repeated number only sets the same flag again.
    for (const int track : options.leaveOutTracks)
        if (track >= 1 && track <= preparation.tracks)
            trackLeftOut[size_t (track - 1)] = true;
    for (const int channel : options.leaveOutChannels)
        if (channel >= 1 && channel <= 16)
            channelLeftOut[size_t (channel - 1)] = true;
}

// A bitmask of every option that drops the event, so write can count it under each reason. A
// left-out track keeps its events that time the whole song. The channel test applies only to
// channel messages, status below 0xF0.
unsigned PreparedWriter::leftOutBy (const Event& e) const noexcept
{
    unsigned by = 0;
    if (size_t (e.track) < trackLeftOut.size() && trackLeftOut[size_t (e.track)] && ! timesTheSong (e))
        by |= byTrack;
    if (e.status < 0xF0 && channelLeftOut[e.status & 0x0F])
        by |= byChannel;
    if (e.status == 0xFF && isTextType (e.type) && options.dropText)
        by |= byText;
    return by;
}

// Decides how an event is written and sets length to the body bytes to write. Meta events under
// 128 bytes stay whole, and longer text types are cut. Every F7 event is dropped. An F0 body that
// is empty or lacks a closing F7 is an early part; a closed one of 128 bytes or more is too long.
PreparedWriter::Take PreparedWriter::take (const Event& e, uint32_t& length) const noexcept
{
    length = e.bodyLength;

    if (e.status == 0xFF)
    {
        if (length < 128)
            return Take::asItIs;
        if (! isTextType (e.type))
            return Take::longMeta;
        length = textCut (data + e.bodyAt, length);
        return Take::textCut;
    }

    if (e.status == 0xF7)
        return Take::continuedSysEx;
    if (e.status == 0xF0)
    {
        if (length == 0 || data[e.bodyAt + length - 1] != 0xF7)
            return Take::partOfSysEx;
        if (length >= 128)
            return Take::longSysEx;
    }
    return Take::asItIs;
}

// Bytes the event takes after its delta, or 0 when take drops it. Meta: FF, type, length and body;
// SysEx: F0, length and body. For channel messages only the data bytes are counted, since running
// status may leave out the status byte.
uint32_t PreparedWriter::bodyBytes (const Event& e) const noexcept
{
    uint32_t length = 0;
    const Take t = take (e, length);
    if (t != Take::asItIs && t != Take::textCut)
        return 0;
    if (e.status == 0xFF)
        return 2 + uint32_t (varLenSize (length)) + length;
    if (e.status == 0xF0)
        return 1 + uint32_t (varLenSize (length)) + length;
    return (e.status & 0xF0) == 0xC0 || (e.status & 0xF0) == 0xD0 ? 1 : 2;
}

namespace
{
std::string plural (int n, const std::string& word)
{
    return std::to_string (n) + ' ' + word + (n == 1 ? "" : "s");
}
} // namespace

// One change for each track and channel left out, at the front of what the
// write tells, with how many of its events are gone.
void PreparedWriter::tellLeftOut (std::size_t at, const std::vector<int>& byTrackCount,
                                  const std::vector<int>& keptCount, const std::array<int, 16>& byChannelCount)
{
    // Inserted at position at, ahead of the per-event changes this same write added, in track
    // order and then channel order.
    std::vector<PrepareChange> told;
    for (std::size_t t = 0; t < trackLeftOut.size(); ++t)
    {
        if (! trackLeftOut[t])
            continue;
        std::string what = "track " + std::to_string (t + 1) + " left out: " + plural (byTrackCount[t], "event");
        if (keptCount[t] == 1)
            what += ", but not its tempo or time signature event, which times the whole song";
        else if (keptCount[t] > 1)
            what += ", but not its " + std::to_string (keptCount[t])
                    + " tempo and time signature events, which time the whole song";
        told.push_back ({ {}, 0, what + " (--leave-out-track)", 0, true });
    }
    for (std::size_t c = 0; c < 16; ++c)
        if (channelLeftOut[c])
            told.push_back ({ {}, 0,
                              "channel " + std::to_string (c + 1) + " left out: " + plural (byChannelCount[c], "event")
                                  + " (--leave-out-channel)",
                              0, true });

    result.changes.insert (result.changes.begin() + long (at), told.begin(), told.end());
}

// Rebuilds the whole file each call from the events before cutTick. It returns false, with the
// outcome set to damaged, as soon as one delta exceeds maxDeviceDelta. tell decides whether
// changes are recorded.
bool PreparedWriter::write (int64_t cutTick, bool tell)
{
    std::vector<uint8_t>& file = result.file;
    file.clear();
    file.reserve (size + 64);
    // Format 0, one track, and minDivision as the low division byte; the four zero bytes of the
    // MTrk length are filled in at the end.
    file.insert (file.end(), { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, uint8_t (minDivision),
                               'M', 'T', 'r', 'k', 0, 0, 0, 0 });
    Writer out (file);
    written.clear();
    result.eventsOut = 0;
    result.textEventsDropped = 0;
    int64_t lastDeviceTick = 0;
    uint8_t lastStatus = 0;
    // Indexed by key(), which encodes channel × 128 + note, as the note-offs written below decode
    // it.
    std::array<int, 16 * 128> sounding {};

    const auto change = [&] (const Event& e, std::string what) {
        if (tell)
            result.changes.push_back ({ map.at (e.tick), e.track + 1, std::move (what), e.tick });
    };

    const auto delta = [&] (int64_t tick) -> bool {
        // Deltas are taken in the unit's ticks, from deviceTick, and not in the source's own
        // ticks.
        const int64_t now = deviceTick (tick);
        const int64_t d = now - lastDeviceTick;
        if (d > maxDeviceDelta)
        {
            result.outcome = Preparation::damaged;
            result.problem = tooLongPause (d, map.at (tick));
            return false;
        }
        out.varLen (uint32_t (d));
        lastDeviceTick = now;
        return true;
    };

    // Running status: the status byte is written only when it differs from the last one. Program
    // change (C0) and channel pressure (D0) carry a single data byte.
    const auto channelMessage = [&] (uint8_t status, uint8_t data1, uint8_t data2) {
        // The standard cancels running status after meta and SysEx events, so the status is written again there.
        if (status != lastStatus)
            out.byte (status);
        out.byte (data1);
        if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0)
            out.byte (data2);
        lastStatus = status;
    };

    // What the options leave out, counted for each track and channel.
    const std::size_t firstChange = result.changes.size();
    std::vector<int> byTrackCount (trackLeftOut.size()), keptCount (trackLeftOut.size());
    std::array<int, 16> byChannelCount {};

    for (const Event* p : order)
    {
        const Event& e = *p;
        const uint8_t* body = data + e.bodyAt;

        // Stops at the first event at or after the cut, which relies on order being in ascending
        // tick.
        if (e.tick >= cutTick)
            break;

        // A dropped event writes no delta, so its time joins the delta of the next event written.
        if (const unsigned by = leftOutBy (e); by != 0)
        {
            if ((by & byTrack) != 0)
                ++byTrackCount[size_t (e.track)];
            if ((by & byChannel) != 0)
                ++byChannelCount[e.status & 0x0F];
            if ((by & byText) != 0)
                ++result.textEventsDropped;
            continue;
        }
        // Events of a left-out track that were kept because they time the song, counted for the
        // message.
        if (size_t (e.track) < trackLeftOut.size() && trackLeftOut[size_t (e.track)])
            ++keptCount[size_t (e.track)];

        uint32_t length = 0;
        switch (take (e, length))
        {
            case Take::asItIs:
                break;
            case Take::textCut:
                change (e, metaDescription (e.type) + " of " + std::to_string (e.bodyLength) + " bytes cut to "
                               + std::to_string (length));
                break;
            case Take::longMeta:
                change (e, "left out: " + metaDescription (e.type) + " of " + std::to_string (length)
                               + " bytes (the unit reads lengths up to 127 only)");
                continue;
            case Take::continuedSysEx:
                change (e, "left out: an F7 SysEx event (a continued or escaped message) of "
                               + std::to_string (e.bodyLength) + " bytes, which the unit cannot read");
                continue;
            case Take::partOfSysEx:
                change (e, "left out: the first part of a SysEx message sent in several parts ("
                               + std::to_string (e.bodyLength) + " bytes)");
                continue;
            case Take::longSysEx:
                // bodyLength + 1 counts the F0 status byte too; body[0] is the byte right after
                // F0.
                change (e, "left out: SysEx message of " + std::to_string (e.bodyLength + 1)
                               + " bytes (F0 " + hexByte (body[0]) + " ...; the unit reads up to 128)");
                continue;
        }

        if (e.status == 0xFF)
        {
            if (! delta (e.tick))
                return false;
            out.byte (0xFF);
            out.byte (e.type);
            out.varLen (length);
            out.bytes (body, length);
            lastStatus = 0;
        }
        else if (e.status == 0xF0)
        {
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

        // Records the file size after each event written, which sizesIfCut reads back to size a
        // shorter cut without writing it.
        written.push_back ({ file.size(), p });
        ++result.eventsOut;
    }

    // A song cut short ends every note it started.
    const int64_t songEnd = std::min (endTick, cutTick);
    // Notes are ended only when the cut falls at or before the song's end; a full write leaves the
    // events exactly as the song has them.
    if (cutTick <= endTick)
    {
        // Key by key, so channel by channel and note by note; the first note-off carries the
        // pause, and the rest carry a zero delta.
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

    // Offset 18 is the MTrk length field, right after the four bytes "MTrk".
    putBigEndian (file, 18, uint32_t (file.size() - preparedHeaderSize), 4);
    if (tell)
        tellLeftOut (firstChange, byTrackCount, keptCount, byChannelCount);
    return true;
}

// Predicts the file size write would give for each cut, using written from the latest write. The
// cuts must come in ascending order, because next only moves forward.
std::vector<std::size_t> PreparedWriter::sizesIfCut (const std::vector<int64_t>& cuts) const
{
    std::vector<std::size_t> sizes;
    sizes.reserve (cuts.size());

    // What write knows after the last event before a cut: the notes sounding
    // (by key, and in all by channel), the running status and the last time.
    std::array<int, 16 * 128> sounding {};
    std::array<int, 16> soundingOnChannel {};
    int soundingInAll = 0;
    std::size_t fileEnd = preparedHeaderSize;
    int64_t lastDeviceTick = 0;
    uint8_t lastStatus = 0;
    std::size_t next = 0;

    for (const int64_t cut : cuts)
    {
        for (; next < written.size() && written[next].event->tick < cut; ++next)
        {
            const Event& e = *written[next].event;
            fileEnd = written[next].end;
            lastDeviceTick = deviceTick (e.tick);
            // Meta and SysEx events clear running status, just as write sets lastStatus to 0 after
            // them.
            lastStatus = e.status < 0xF0 ? e.status : 0;

            const auto key = size_t (e.key());
            if (e.isNoteOn())
            {
                ++sounding[key];
                ++soundingOnChannel[key / 128];
                ++soundingInAll;
            }
            else if (e.isNoteOff() && sounding[key] > 0)
            {
                --sounding[key];
                --soundingOnChannel[key / 128];
                --soundingInAll;
            }
        }

        // As write ends a song cut short: a note-off for each note sounding,
        // key by key, the first at the cut and the rest at no delta, each
        // channel's status written once unless it runs on; then the end of track.
        const auto pause = varLenSize (uint32_t (deviceTick (cut) - lastDeviceTick));
        std::size_t bytes = fileEnd;
        if (soundingInAll > 0)
        {
            // One pause varLen before the first note-off, one zero-delta byte before each of the
            // others, and two data bytes each. Example: two notes on channel 1 after a 0x90 status
            // and a one-byte pause give 1 + 1 + 4, then 1 status byte and 4 for the end of track,
            // 11 in all.
            bytes += std::size_t (pause + (soundingInAll - 1) + 2 * soundingInAll);
            bool first = true;
            for (int channel = 0; channel < 16; ++channel)
            {
                if (soundingOnChannel[size_t (channel)] == 0)
                    continue;
                // Each channel after the first always needs its status written. The first needs it
                // only when running status is not already 0x80 on that channel.
                if (! first || lastStatus != (0x80 | channel))
                    ++bytes;
                first = false;
            }
            // The end of track: a zero delta and FF 2F 00.
            bytes += 1 + 3;
        }
        else
        {
            // No notes to end: the pause and the three end-of-track bytes.
            bytes += std::size_t (pause + 3);
        }
        sizes.push_back (bytes);
    }

    return sizes;
}

} // namespace tunewright::song::prep

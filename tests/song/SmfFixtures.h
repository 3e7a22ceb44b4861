// SPDX-License-Identifier: GPL-3.0-or-later
// Small Standard MIDI Files built in code, and a converter run that reads from
// a heap block of exactly the file's length, so a sanitizer build catches any
// read past the file.
#pragma once

#include "song/PacketImage.h"
#include "song/SongConverter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tunewright::song::fixtures
{

using Bytes = std::vector<uint8_t>;

// What opens every DataPacket on the wire: 42 23 73 (the unit) 06 (DataPacket).
inline constexpr PacketHeader dataPacketHeader { 0x42, 0x23, 0x73, 0x06 };

inline Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeat (const Bytes& part, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out = out + part;
    return out;
}

inline Bytes firstBytes (const Bytes& b, size_t n)
{
    return Bytes (b.begin(), b.begin() + long (n));
}

inline Bytes withByte (Bytes b, size_t index, uint8_t value)
{
    b.at (index) = value;
    return b;
}

inline Bytes be16 (int v) { return { uint8_t (v >> 8), uint8_t (v) }; }
inline Bytes be32 (long v) { return { uint8_t (v >> 24), uint8_t (v >> 16), uint8_t (v >> 8), uint8_t (v) }; }

// "MThd", length 6, format, one track, division.
inline Bytes headerChunk (int division, int format = 0)
{
    return Bytes { 'M', 'T', 'h', 'd' } + be32 (6) + be16 (format) + be16 (1) + be16 (division);
}

inline Bytes trackChunkHeader (long length)
{
    return Bytes { 'M', 'T', 'r', 'k' } + be32 (length);
}

// A format-0 file whose track chunk length is the length of the given events.
inline Bytes smf (const Bytes& events, int division = 48)
{
    return headerChunk (division) + trackChunkHeader (long (events.size())) + events;
}

// Events that convert to themselves at division 48 and set no running status:
// text meta events, padded so the whole is exactly `size` bytes (size >= 4).
inline Bytes fillerEvents (int size)
{
    Bytes out;
    int left = size;

    while (left > 0)
    {
        // A meta event is 4 to 259 bytes here; never leave a remainder below 4.
        const int chunk = left <= 259 ? left : (left - 259 >= 4 ? 259 : left - 4);
        out = out + Bytes { 0x00, 0xFF, 0x01, uint8_t (chunk - 4) } + Bytes (size_t (chunk - 4), 'x');
        left -= chunk;
    }

    return out;
}

struct Conversion
{
    ConvertResult result;
    Bytes events;       // what the converter wrote after the 22 header bytes
    SongImage image;
};

// One conversion as the loading flow runs it: 0xFF fill first.
inline Conversion convertBytes (SongConverter& converter, const Bytes& file)
{
    auto exact = std::make_unique<uint8_t[]> (file.size());
    std::copy (file.begin(), file.end(), exact.get());

    Conversion out;
    std::fill_n (out.image.begin(), songImageFillSize, uint8_t { 0xFF });
    out.result = converter.convert (exact.get(), int (file.size()), out.image);

    const int end = std::min (converter.writePos, songImageSize);
    if (end > songHeaderSize)
        out.events.assign (out.image.begin() + songHeaderSize, out.image.begin() + end);

    return out;
}

inline Conversion convertBytes (const Bytes& file)
{
    SongConverter fresh;
    return convertBytes (fresh, file);
}

inline std::string hex (const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (auto b : bytes)
    {
        if (! s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

struct TimedEvent
{
    int64_t tick;
    Bytes bytes;        // with its status byte, running status or not
    size_t end;         // where it ends in the track's events
};

// Reads a track's events (after its chunk header) as the SMF standard does:
// the tests' own reader, apart from the program's.
inline std::vector<TimedEvent> timedEvents (const Bytes& e)
{
    std::vector<TimedEvent> out;
    size_t pos = 0;
    int64_t tick = 0;
    uint8_t status = 0;

    const auto varLen = [&] {
        int64_t v = 0;
        while (e.at (pos) >= 0x80)
            v = (v << 7) | (e.at (pos++) & 0x7F);
        return (v << 7) | e.at (pos++);
    };

    while (pos < e.size())
    {
        tick += varLen();
        if (e.at (pos) >= 0x80)
            status = e.at (pos++);

        Bytes bytes { status };
        if (status == 0xFF || status == 0xF0)
        {
            if (status == 0xFF)
                bytes.push_back (e.at (pos++));
            const auto length = varLen();
            bytes.insert (bytes.end(), e.begin() + long (pos), e.begin() + long (pos) + length);
            pos += size_t (length);
        }
        else
        {
            const int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            bytes.insert (bytes.end(), e.begin() + long (pos), e.begin() + long (pos) + n);
            pos += size_t (n);
        }
        out.push_back ({ tick, bytes, pos });
    }

    return out;
}

} // namespace tunewright::song::fixtures

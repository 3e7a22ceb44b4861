// SPDX-License-Identifier: GPL-3.0-or-later
// Where the window's converter reads a file otherwise than the SMF standard.
#include "SongConverter.h"
#include "SongPreparer.h"
#include "SourceEvent.h"

#include <cstdio>

namespace tunewright::song
{

using prep::hexByte;

// Walks the file's header and first track the way the window's converter does, and returns one
// sentence per place where that reading differs from the SMF standard. It returns an empty list
// when the data is shorter than songHeaderSize, does not begin with "MThd", or has a nonzero byte
// 9 (the low byte of the SMF format word).
std::vector<std::string> nonStandardReadings (const uint8_t* data, std::size_t size)
{
    std::vector<std::string> found;

    if (size < std::size_t (songHeaderSize) || ! std::equal (data, data + 4, "MThd") || data[9] != 0)
        return found;

    // Division is read big-endian from header bytes 12 and 13.
    const int division = data[12] * 256 + data[13];
    // Only divisions of at least minDivision that are not a multiple of it are reported. A smaller
    // one would give a factor of 0, which the lines below divide by. With minDivision at 48, as
    // the message assumes, division 120 gives factor 2, 60 ticks per quarter, tempoShare 1.25, and
    // "80 %".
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
    // whose length the standard reads so that the next event begins elsewhere.
    std::size_t pos = songHeaderSize;
    // Running status carries over from one channel event to the next, as the standard allows.
    uint8_t running = 0;
    // Reported caps the detailed messages at three; more counts every later difference, which is
    // summed up at the end.
    int reported = 0, more = 0;

    while (pos < size)
    {
        // Delta time: skips up to three bytes with the high bit set. A fourth such byte, or the
        // end of the data, ends the walk instead.
        int bytes = 0;
        while (pos < size && bytes < 3 && data[pos] >= 0x80)
            ++pos, ++bytes;
        if (pos >= size || bytes == 3)
            break;
        // Steps past the delta's final byte (below 0x80).
        ++pos;
        if (pos >= size)
            break;

        // A data byte here means running status applies, and that byte is left for the data skip
        // below.
        uint8_t status = running;
        if (data[pos] >= 0x80)
            status = data[pos++];

        if (status == 0xFF || status == 0xF0)
        {
            // The offset of the FF or F0 status byte, used in the message. Running status is never
            // FF or F0, because those events continue before it is set.
            const std::size_t eventAt = pos - 1;
            if (status == 0xFF)
            {
                if (pos >= size)
                    break;
                // End of Track (meta type 2F) ends the walk, so events after it are never checked.
                if (data[pos++] == 0x2F)
                    break;
            }
            if (pos >= size)
                break;

            // The window takes this single byte as the whole length, even when its high bit is
            // set.
            const uint8_t length = data[pos];
            if (length >= 0x80)
            {
                // The standard reads a variable-length quantity. The window
                // copies the event's bytes as they are either way: only where
                // it takes the next event from can differ.
                uint32_t standard = 0;
                std::size_t p = pos;
                bool ended = false;
                std::string lengthBytes;
                // Decodes the standard's variable-length quantity: at most four bytes, 7 bits
                // each. Ended stays false if all four have the high bit set or the data runs out
                // first.
                for (int i = 0; i < 4 && p < size && ! ended; ++i)
                {
                    lengthBytes += (i == 0 ? "" : " ") + hexByte (data[p]);
                    standard = (standard << 7) | (data[p] & 0x7Fu);
                    ended = data[p++] < 0x80;
                }

                // For the bytes 83 01, the window goes on at pos + 1 + 131, while the standard
                // reads 3 × 128 + 1 = 385 and goes on at pos + 2 + 385.
                const std::size_t windowNext = pos + 1 + length;
                const std::size_t standardNext = p + standard;

                if (ended && windowNext == standardNext)
                {
                    // 80 7F, 81 00, 80 80 7E, ...: both take the next event from the same byte.
                }
                else if (reported < 3)
                {
                    std::string text = "the " + std::string (status == 0xFF ? "meta" : "SysEx") + " event at byte "
                                       + std::to_string (eventAt) + " has length bytes " + lengthBytes;
                    if (ended)
                        text += ", " + std::to_string (standard) + (standard == 1 ? " byte" : " bytes")
                                + " by the SMF standard: the window reads " + hexByte (length) + " alone, "
                                + std::to_string (length) + " bytes, so it takes the next event from byte "
                                + std::to_string (windowNext) + " instead of " + std::to_string (standardNext);
                    else
                        text += ", which the SMF standard does not read as a length: the window reads "
                                + hexByte (length) + " alone, " + std::to_string (length) + " bytes";
                    found.push_back (text);
                    ++reported;
                }
                else
                {
                    ++more;
                }
            }
            // The walk always follows the window's reading, so the offsets of every later event
            // are those the converter sees.
            pos += 1 + std::size_t (length);
            continue;
        }

        if (status >= 0x80 && status < 0xF0)
        {
            const int kind = status & 0xF0;
            // Program change (Cn) and channel pressure (Dn) carry one data byte; the other channel
            // messages carry two. System statuses other than F0 and FF skip nothing.
            pos += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
        // Any status other than FF and F0 becomes the running status, including F1 to FE.
        if (status >= 0x80)
            running = status;
    }

    // Sums up the differences beyond the first three in a single line.
    if (more > 0)
        found.push_back (std::to_string (more) + " more meta or SysEx events have a length the window reads otherwise");

    return found;
}

} // namespace tunewright::song

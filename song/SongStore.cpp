// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongStore.h"

#include <algorithm>

namespace tunewright::song
{

const char* const sizeRefusalMessage = "Source File Size Over...";

// A negative length is a read failure. A length over the source buffer is refused before any read.
// The file is read in pieces until read returns 0 or less.
LoadOutcome loadSong (SongStore& store, SongSource& source, PacketCounters counters) noexcept
{
    const int64_t length = source.length();

    if (length < 0)
        return { LoadOutcome::ReadFailed, Converted };

    if (! fitsSourceBuffer (length))
        return { LoadOutcome::TooLarge, Converted, length };

    int64_t got = 0;

    while (got < length)
    {
        const int64_t n = source.read (store.source.data() + got, length - got);

        if (n <= 0)
            break;

        // The min keeps got from passing length even if a read reports more than it was asked for.
        got += std::min (n, length - got);
    }

    // Set even when the read fell short, so it records what actually arrived.
    store.loadedLength = static_cast<int> (got);

    // Converting a partial file would show leftovers of an earlier one as its tail.
    if (got != length)
        return { LoadOutcome::ReadFailed, Converted, length };

    // The converter expects this fill to be done by its caller before every conversion.
    std::fill_n (store.songImage.begin(), songImageFillSize, uint8_t { 0xFF });

    const auto result = store.converter.convert (store.source.data(), store.loadedLength, store.songImage);

    // The packet image is rebuilt only from a song that converted, so a failed load leaves the
    // previous one in place.
    if (result == Converted)
        buildPacketImage (store.songImage, store.packetImage, counters, store.packetHeader);

    LoadOutcome outcome { LoadOutcome::ConversionRan, result, length };

    // The converter reads the division only from a format-0 header.
    if (store.loadedLength >= 14 && result != NotSmf && result != FormatNotSupported)
        outcome.division = store.source[12] * 256 + store.source[13];

    // writePos holds the converted content length only after a successful conversion.
    if (result == Converted)
        outcome.contentLength = store.converter.writePos;

    return outcome;
}

const char* statusText (ConvertResult result) noexcept
{
    switch (result)
    {
        case Converted:          return "Ready ";
        case NotSmf:             return "Error : Not an SMF.";
        case FormatNotSupported: return "SMF Format1 : Not supported";
        case SongTooLarge:       return "Error : SONG Size over 16KByte";
        case BadDeltaTime:       return "Error(DeltaTime?)";
        case Truncated:          return "Error : File truncated";
        case DivisionTooSmall:   return "Error : Division under 48";
        // NoTrackChunk and any value outside the enum share this text.
        case NoTrackChunk:
        default:                 return "Unknown Error...";
    }
}

const char* statusText (LoadOutcome outcome) noexcept
{
    switch (outcome.kind)
    {
        // A file refused for size gets this short text; a file that was read takes the converter's
        // result text.
        case LoadOutcome::TooLarge:   return "Error..";
        case LoadOutcome::ReadFailed: return "Error : File read failed";
        case LoadOutcome::ConversionRan:
        default:                      return statusText (outcome.result);
    }
}

} // namespace tunewright::song

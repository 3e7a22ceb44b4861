// SPDX-License-Identifier: GPL-3.0-or-later
#include "song/MemorySource.h"
#include "SmfFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tunewright::song
{
namespace
{
using namespace fixtures;

// Holds one store that is reused across every load in a test, plus the packet counter and
// checksum. The braces in load pass these two to loadSong as something it writes back into, which
// SuccessRebuildsTheImages checks when the counter moves from 42 to 256.
struct Panel
{
    std::unique_ptr<SongStore> store = std::make_unique<SongStore> (dataPacketHeader);
    int32_t packetsSent = 0;
    int32_t checksum = 0;

    LoadOutcome load (SongSource& source) { return loadSong (*store, source, { packetsSent, checksum }); }

    // The MemorySource lives only for this call, so loadSong must be finished with it before
    // returning. A source that reports one length but can read fewer bytes has to be built by
    // hand, as in FailuresLeaveThePacketsAndTheCounter.
    LoadOutcome load (const Bytes& file)
    {
        MemorySource source (file);
        return load (source);
    }
};

// A note-on at tick 0 and its note-off 0x60 (96) ticks later, then end of track, at division 96.
const Bytes goodFile = smf ({ 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00 }, 96);

// A file beginning with RIFF is refused as NotSmf and writes no packet bytes, so the image stays
// as zero as it was built.
TEST (LoadSong, PacketImageIsZeroUntilTheFirstSuccess)
{
    Panel panel;
    EXPECT_TRUE (std::all_of (panel.store->packetImage.begin(), panel.store->packetImage.end(),
                              [] (uint8_t b) { return b == 0; }));

    EXPECT_EQ (panel.load (Bytes { 'R', 'I', 'F', 'F' }).result, NotSmf);
    EXPECT_TRUE (std::all_of (panel.store->packetImage.begin(), panel.store->packetImage.end(),
                              [] (uint8_t b) { return b == 0; }));
}

TEST (LoadSong, SuccessRebuildsTheImages)
{
    Panel panel;
    panel.packetsSent = 42;
    const auto outcome = panel.load (goodFile);

    EXPECT_TRUE (outcome.succeeded());
    EXPECT_EQ (panel.packetsSent, 256);
    EXPECT_EQ (panel.store->loadedLength, int (goodFile.size()));
    EXPECT_EQ (panel.store->converter.writePos, int (goodFile.size()));
    // Offset 26 is the note-off's delta: the 14-byte header chunk, the 8-byte track header and the
    // note-on's four bytes come before it.
    EXPECT_EQ (panel.store->songImage[26], 0x30) << "96 ticks at division 96 are 48";

    // Packet 0 carries the image's first 64 bytes; the header bytes have no top bit.
    const uint8_t* packet0 = packetAt (panel.store->packetImage, 0);
    // A packet starts with a 6-byte head and then the top-bit byte of its first group, so song
    // bytes 0 to 3 sit at packet bytes 7 to 10.
    EXPECT_EQ (std::string (packet0 + 7, packet0 + 11), "MThd");
}

// After a 5000-event song, a short one is loaded into the same store. Every byte from its end up
// to songImageFillSize must read 0xFF, so nothing of the first song shows past the second.
TEST (LoadSong, FillHidesTheTailOfALongerEarlierSong)
{
    Panel panel;
    ASSERT_TRUE (panel.load (smf (fillerEvents (5000))).succeeded());
    ASSERT_TRUE (panel.load (goodFile).succeeded());

    const int content = panel.store->converter.writePos;
    EXPECT_TRUE (std::all_of (panel.store->songImage.begin() + content, panel.store->songImage.begin() + songImageFillSize,
                              [] (uint8_t b) { return b == 0xFF; }));
}

TEST (LoadSong, FailuresLeaveThePacketsAndTheCounter)
{
    // smf adds 22 bytes of headers (14 for MThd, 8 for MTrk), so this file is exactly
    // sourceBufferSize bytes. That size is refused before any read, while one byte less is still
    // read.
    const Bytes tooLarge = smf (fillerEvents (sourceBufferSize - 22));
    ASSERT_EQ (tooLarge.size(), size_t (sourceBufferSize));

    struct Case
    {
        const char* name;
        Bytes file;
        // An empty value means the file's real size. A reported length of -1 stands for a length
        // that cannot be told, and a readable count below the size makes reads stop early.
        std::optional<int64_t> reportedLength, readable;
        LoadOutcome::Kind kind;
        ConvertResult result;
        bool sourceRead;
    };
    const Case cases[] = {
        { "24576 bytes", tooLarge, {}, {}, LoadOutcome::TooLarge, Converted, false },
        { "length cannot be told", goodFile, -1, {}, LoadOutcome::ReadFailed, Converted, false },
        { "read stops early", goodFile, {}, 10, LoadOutcome::ReadFailed, Converted, true },
        { "file shrank after its length was taken", firstBytes (goodFile, 20), int64_t (goodFile.size()), {},
          LoadOutcome::ReadFailed, Converted, true },
        { "conversion fails", smf ({ 0x00, 0x90 }), {}, {}, LoadOutcome::ConversionRan, Truncated, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Panel panel;
        // A good load comes first, so there are packets, images and source bytes for each failure
        // to leave alone. Setting the counter to 77 afterwards shows that a failed load does not
        // reset it.
        ASSERT_TRUE (panel.load (goodFile).succeeded());
        panel.packetsSent = 77;
        const auto packetsBefore = panel.store->packetImage;
        const auto imageBefore = panel.store->songImage;
        const auto sourceBefore = panel.store->source;

        const auto size = int64_t (c.file.size());
        MemorySource source (c.file.data(), size, c.reportedLength.value_or (size), c.readable.value_or (size));
        const auto outcome = panel.load (source);

        EXPECT_EQ (outcome.kind, c.kind);
        EXPECT_EQ (outcome.result, c.result);
        EXPECT_FALSE (outcome.succeeded());
        EXPECT_EQ (outcome.passedSizeTest(), c.kind != LoadOutcome::TooLarge);
        EXPECT_EQ (panel.packetsSent, 77);
        EXPECT_TRUE (panel.store->packetImage == packetsBefore);
        EXPECT_EQ (source.reads > 0, c.sourceRead);

        // Only a load that reached conversion may write the song image. Refusals and read failures
        // must leave it byte for byte.
        if (c.kind != LoadOutcome::ConversionRan)
        {
            EXPECT_TRUE (panel.store->songImage == imageBefore) << "nothing converted, nothing filled";
        }
        // When nothing was read, the store's copy of the source must also be untouched. After a
        // partial read it may hold some of the new bytes, so it is not compared.
        if (! c.sourceRead)
        {
            EXPECT_TRUE (panel.store->source == sourceBefore);
        }
    }
}

TEST (LoadSong, LargestLoadableFileIsReadAndConverted)
{
    Panel panel;
    // This file is sourceBufferSize - 1 bytes and passes the size test. It is read in full, and
    // only the converter refuses it, as SongTooLarge.
    const Bytes file = headerChunk (48) + trackChunkHeader (100) + fillerEvents (sourceBufferSize - 1 - 22);
    ASSERT_EQ (file.size(), size_t (sourceBufferSize - 1));

    const auto outcome = panel.load (file);
    EXPECT_EQ (outcome.kind, LoadOutcome::ConversionRan);
    EXPECT_EQ (outcome.result, SongTooLarge);
    EXPECT_EQ (panel.store->loadedLength, sourceBufferSize - 1);
}

// The second file starts with a data byte and no status byte. It converts, and its bytes are kept
// as given, only because the status 0x90 from the first load is still held in the store.
TEST (LoadSong, RunningStatusCarriesAcrossLoads)
{
    Panel panel;
    ASSERT_TRUE (panel.load (smf ({ 0x00, 0x90, 0x3C, 0x64 })).succeeded());
    ASSERT_TRUE (panel.load (smf ({ 0x00, 0x3E, 0x64 }, 96)).succeeded());
    EXPECT_EQ (hex (Bytes (panel.store->songImage.begin() + 22, panel.store->songImage.begin() + 25)), "00 3E 64");
}

// NoTrackChunk and results out of range, here 8 and -1, all give the same fallback text. A
// TooLarge outcome gives its own text whatever its result.
TEST (StatusText, EveryOutcome)
{
    struct Case
    {
        LoadOutcome outcome;
        const char* text;
    };
    const Case cases[] = {
        { { LoadOutcome::ConversionRan, Converted }, "Ready " },
        { { LoadOutcome::ConversionRan, NotSmf }, "Error : Not an SMF." },
        { { LoadOutcome::ConversionRan, FormatNotSupported }, "SMF Format1 : Not supported" },
        { { LoadOutcome::ConversionRan, SongTooLarge }, "Error : SONG Size over 16KByte" },
        { { LoadOutcome::ConversionRan, BadDeltaTime }, "Error(DeltaTime?)" },
        { { LoadOutcome::ConversionRan, NoTrackChunk }, "Unknown Error..." },
        { { LoadOutcome::ConversionRan, Truncated }, "Error : File truncated" },
        { { LoadOutcome::ConversionRan, DivisionTooSmall }, "Error : Division under 48" },
        { { LoadOutcome::ConversionRan, ConvertResult (8) }, "Unknown Error..." },
        { { LoadOutcome::ConversionRan, ConvertResult (-1) }, "Unknown Error..." },
        { { LoadOutcome::TooLarge, Converted }, "Error.." },
        { { LoadOutcome::ReadFailed, Converted }, "Error : File read failed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_STREQ (statusText (c.outcome), c.text);
    }

    EXPECT_STREQ (sizeRefusalMessage, "Source File Size Over...");
}

} // namespace
} // namespace tunewright::song

// SPDX-License-Identifier: GPL-3.0-or-later
// Why prepare reads MIDI files itself: JUCE 7.0.5's MidiFile changes these
// files as it reads them. When a release of the framework reads them as the
// standard says, this test fails, and the preparation may read through it.
#include "SmfFixtures.h"

#include "song/SongPreparer.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace tunewright::song
{
namespace
{
using namespace fixtures;

const Bytes endOfTrack { 0x00, 0xFF, 0x2F, 0x00 };

Bytes formatOne (const std::vector<Bytes>& chunks, int tracks)
{
    Bytes file = Bytes { 'M', 'T', 'h', 'd' } + be32 (6) + be16 (1) + be16 (tracks) + be16 (48);
    for (const auto& c : chunks)
        file = file + c;
    return file;
}

Bytes trackChunk (const Bytes& events) { return trackChunkHeader (long (events.size())) + events; }

std::optional<juce::MidiFile> juceReads (const Bytes& file)
{
    juce::MemoryInputStream stream (file.data(), file.size(), false);
    juce::MidiFile midi;
    if (! midi.readFrom (stream, false))
        return std::nullopt;
    return midi;
}

TEST (JuceMidiFile705, RefusesAFileWithAChunkOfAnotherType)
{
    const Bytes other = Bytes { 'X', 'F', 'I', 'H' } + be32 (2) + Bytes { 1, 2 };
    const Bytes file = formatOne ({ other, trackChunk (Bytes { 0x00, 0x90, 0x3C, 0x40 } + endOfTrack),
                                    trackChunk (Bytes { 0x00, 0x91, 0x3E, 0x40 } + endOfTrack) }, 2);

    EXPECT_FALSE (juceReads (file).has_value());
    EXPECT_EQ (prepareSong (file.data(), file.size()).tracks, 2);
}

TEST (JuceMidiFile705, ReadsASysExToItsF7InsteadOfItsLength)
{
    // A SysEx message in two parts (F0, then F7), then a note: JUCE takes the
    // delta-time and F7 into the first part, and drops the rest of the track.
    const Bytes file = formatOne ({ trackChunk (Bytes { 0x00, 0xF0, 0x03, 0x43, 0x10, 0x4C, 0x00, 0xF7, 0x02, 0x01,
                                                        0xF7, 0x00, 0x90, 0x3C, 0x40 } + endOfTrack) }, 1);

    const auto midi = juceReads (file);
    ASSERT_TRUE (midi.has_value());
    const auto& track = *midi->getTrack (0);
    bool noteRead = false;
    for (int i = 0; i < track.getNumEvents(); ++i)
        noteRead |= track.getEventPointer (i)->message.isNoteOn();
    EXPECT_FALSE (noteRead);

    const auto p = prepareSong (file.data(), file.size());
    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (hex (Bytes (p.file.begin() + 22, p.file.end())), "00 90 3C 40 00 FF 2F 00");
    EXPECT_EQ (p.changes.size(), 2u);
}

TEST (JuceMidiFile705, PutsTheNoteOffOfANoteOfNoLengthBeforeItsNoteOn)
{
    const Bytes file = formatOne ({ trackChunk (Bytes { 0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40 } + endOfTrack) },
                                  1);

    const auto midi = juceReads (file);
    ASSERT_TRUE (midi.has_value());
    EXPECT_TRUE (midi->getTrack (0)->getEventPointer (0)->message.isNoteOff());

    const auto p = prepareSong (file.data(), file.size());
    EXPECT_EQ (hex (Bytes (p.file.begin() + 22, p.file.end())), "00 90 3C 40 00 80 3C 40 00 FF 2F 00");
}

} // namespace
} // namespace tunewright::song

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmfFixtures.h"

#include "song/SongPreparer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace tunewright::song
{
namespace
{
using namespace fixtures;

const Bytes endOfTrack { 0x00, 0xFF, 0x2F, 0x00 };

// A file of any format with the given track chunks, each closed by its length.
Bytes smfOf (int format, int division, const std::vector<Bytes>& tracks, const Bytes& between = {})
{
    Bytes file = Bytes { 'M', 'T', 'h', 'd' } + be32 (6) + be16 (format) + be16 (int (tracks.size())) + be16 (division)
                 + between;
    for (const auto& t : tracks)
        file = file + trackChunkHeader (long (t.size())) + t;
    return file;
}

Preparation prepare (const Bytes& file, const PrepareOptions& options = {})
{
    return prepareSong (file.data(), file.size(), options);
}

// The events of a prepared file: everything after its 22 leading bytes.
Bytes eventsOf (const Preparation& p)
{
    return Bytes (p.file.begin() + std::min<long> (songHeaderSize, long (p.file.size())), p.file.end());
}

// A prepared file's events, read by the tests' own reader.
std::vector<TimedEvent> timedEvents (const Preparation& p)
{
    return fixtures::timedEvents (eventsOf (p));
}

// The prepared file must be one the window reads back unchanged.
void expectWindowTakesItAsItIs (const Preparation& p)
{
    const auto c = convertBytes (p.file);
    EXPECT_EQ (c.result, Converted);
    EXPECT_EQ (c.events, eventsOf (p));
}

TEST (Prepare, MergesTracksAtTheirOwnTimesWithOneEndOfTrack)
{
    // Division 96: track 1 plays C4 from 0 to 96, track 2 E4 on channel 2 from 48 to 144.
    const auto p = prepare (smfOf (1, 96, { Bytes { 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40 } + endOfTrack,
                                            Bytes { 0x30, 0x91, 0x40, 0x50, 0x60, 0x81, 0x40, 0x50 } + endOfTrack }));

    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (hex (firstBytes (p.file, 22)), "4D 54 68 64 00 00 00 06 00 00 00 01 00 30 4D 54 72 6B 00 00 00 14");
    EXPECT_EQ (hex (eventsOf (p)), "00 90 3C 40 18 91 40 50 18 80 3C 40 18 81 40 50 00 FF 2F 00");
    EXPECT_EQ (p.format, 1);
    EXPECT_EQ (p.tracks, 2);
    EXPECT_EQ (p.division, 96);
    EXPECT_EQ (p.eventsIn, 6);
    EXPECT_EQ (p.eventsOut, 5);
    EXPECT_TRUE (p.changes.empty());
    expectWindowTakesItAsItIs (p);
}

TEST (Prepare, AtOneInstantANoteEndsBeforeTheSameKeyStartsAgain)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> tracks;
        const char* expected;
    };

    const Case cases[] = {
        // Track 1 starts C4 at 48 where track 2's C4 ends: the end must come first.
        { "note-off in a later track",
          { Bytes { 0x30, 0x90, 0x3C, 0x41, 0x30, 0x80, 0x3C, 0x00 } + endOfTrack,
            Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00 } + endOfTrack },
          "00 90 3C 40 30 80 3C 00 00 90 3C 41 30 80 3C 00 00 FF 2F 00" },
        { "note-on with velocity 0 as the note-off",
          { Bytes { 0x30, 0x90, 0x3C, 0x41, 0x30, 0x3C, 0x00 } + endOfTrack,
            Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x3C, 0x00 } + endOfTrack },
          "00 90 3C 40 30 3C 00 00 3C 41 30 3C 00 00 FF 2F 00" },
        // Another key, or another channel, keeps the order of the tracks.
        { "other channel",
          { Bytes { 0x30, 0x91, 0x3C, 0x41 } + endOfTrack,
            Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00 } + endOfTrack },
          "00 90 3C 40 30 91 3C 41 00 80 3C 00 00 FF 2F 00" },
        // A note that starts and ends at one instant stays a note, not a stuck one.
        { "zero-length note in one track",
          { Bytes { 0x00, 0x90, 0x3E, 0x40, 0x00, 0x80, 0x3E, 0x00 } + endOfTrack },
          "00 90 3E 40 00 80 3E 00 00 FF 2F 00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = prepare (smfOf (1, 48, c.tracks));
        ASSERT_TRUE (p.succeeded()) << p.problem;
        EXPECT_EQ (hex (eventsOf (p)), c.expected);
    }
}

TEST (Prepare, RetimesEveryDivisionExactlyWithoutDrift)
{
    for (const int division : { 96, 120, 480, 1024, 89 })
    {
        SCOPED_TRACE ("division " + std::to_string (division));

        // Notes at the edges of a tick, a quarter and far on; then 300 events one source tick apart.
        std::vector<int64_t> ticks { 0, 1, division / 2, division - 1, division, division + 1,
                                     7 * division + division / 3, 1000 * int64_t (division) + 1 };
        for (int i = 1; i <= 300; ++i)
            ticks.push_back (ticks[7] + i);

        Bytes track;
        int64_t last = 0;
        for (const auto t : ticks)
        {
            const auto d = uint32_t (t - last);
            last = t;
            if (d >= 128 * 128)
                track.push_back (uint8_t (0x80 | (d >> 14)));
            if (d >= 128)
                track.push_back (uint8_t (0x80 | ((d >> 7) & 0x7F)));
            track = track + Bytes { uint8_t (d & 0x7F), 0xB0, 0x07, uint8_t (t & 0x7F) };
        }

        const auto p = prepare (smfOf (0, division, { track + endOfTrack }));
        ASSERT_TRUE (p.succeeded()) << p.problem;
        const auto events = timedEvents (p);
        ASSERT_EQ (events.size(), ticks.size() + 1);

        for (size_t i = 0; i < ticks.size(); ++i)
        {
            const auto exact = double (ticks[i]) * 48.0 / division;
            EXPECT_EQ (events[i].tick, std::llround (exact)) << "source tick " << ticks[i];
            EXPECT_EQ (events[i].bytes, (Bytes { 0xB0, 0x07, uint8_t (ticks[i] & 0x7F) }));
        }

        // A quarter note is 48 of the unit's ticks, whatever the source's division.
        EXPECT_EQ (events[4].tick, 48);
        expectWindowTakesItAsItIs (p);
    }
}

TEST (Prepare, RunningStatusAcrossTracksAndMetaEvents)
{
    // Track 1: 90 3C at 0, then 3E in running status at 16. Track 2: 90 40 at 8,
    // a text event at 24, and 42 at 24 in the running status from before it.
    const auto p = prepare (smfOf (1, 48, { Bytes { 0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x40 } + endOfTrack,
                                            Bytes { 0x08, 0x90, 0x40, 0x40, 0x10, 0xFF, 0x01, 0x01, 'a',
                                                    0x00, 0x42, 0x40 } + endOfTrack }));

    ASSERT_TRUE (p.succeeded()) << p.problem;
    // The same status runs on from one track's event to the other's; after
    // the meta event, which cancels running status, it is written again.
    EXPECT_EQ (hex (eventsOf (p)), "00 90 3C 40 08 40 40 08 3E 40 08 FF 01 01 61 00 90 42 40 00 FF 2F 00");
    expectWindowTakesItAsItIs (p);
}

TEST (Prepare, LongTextIsCutLongSysExLeftOutAndEachIsTold)
{
    const Bytes text186 (186, 'a');
    Bytes sysex300 (300, 0x11);
    sysex300.front() = 0x43;
    sysex300.back() = 0xF7;

    // 3/4 at a quarter of 0.6 s; the long events stand at quarter 40: bar 14, beat 2, 0:24.
    const Bytes map { 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0 };
    const Bytes quarter40 { 0x8F, 0x00 };   // 1920 = 40 x 48

    const auto p = prepare (smfOf (1, 48, { map + endOfTrack,
                                            quarter40 + Bytes { 0xFF, 0x05, 0x81, 0x3A } + text186
                                                + Bytes { 0x00, 0xF0, 0x82, 0x2C } + sysex300
                                                + Bytes { 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }
                                                + Bytes { 0x30, 0x90, 0x3C, 0x40 } + endOfTrack }));

    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (hex (eventsOf (p)), hex (map + quarter40 + Bytes { 0xFF, 0x05, 0x7F } + Bytes (127, 'a')
                                        + Bytes { 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }
                                        + Bytes { 0x30, 0x90, 0x3C, 0x40 } + endOfTrack));

    ASSERT_EQ (p.changes.size(), 2u);
    EXPECT_EQ (p.changes[0].what, "lyric of 186 bytes cut to 127");
    EXPECT_EQ (p.changes[0].track, 2);
    EXPECT_EQ (describePosition (p.changes[0].at), "bar 14, beat 2 (0:24)");
    EXPECT_NE (p.changes[1].what.find ("left out: SysEx message of 301 bytes"), std::string::npos) << p.changes[1].what;
    EXPECT_EQ (describePosition (p.changes[1].at), "bar 14, beat 2 (0:24)");
    expectWindowTakesItAsItIs (p);

}

TEST (Prepare, TextIsNotCutInsideAUtf8Character)
{
    const Bytes text = Bytes (126, 'a') + Bytes { 0xC3, 0xA9 } + Bytes (10, 'b');    // "é" at 126 and 127
    const auto p = prepare (smf (Bytes { 0x00, 0xFF, 0x03, 0x81, 0x0A } + text + endOfTrack));

    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (hex (firstBytes (eventsOf (p), 4)), "00 FF 03 7E");
}

TEST (Prepare, SkipsChunksThatHoldNoTrack)
{
    const Bytes unknown = Bytes { 'X', 'F', 'I', 'H' } + be32 (4) + Bytes { 1, 2, 3, 4 };
    const Bytes track1 = Bytes { 0x00, 0x90, 0x3C, 0x40 } + endOfTrack;
    const Bytes track2 = Bytes { 0x10, 0x91, 0x3E, 0x40 } + endOfTrack;

    // Between the header and the tracks, and after the last track.
    auto file = smfOf (1, 48, { track1 }, unknown) + trackChunkHeader (long (track2.size())) + track2 + unknown;
    file[11] = 2;

    const auto p = prepare (file);
    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (p.tracks, 2);
    EXPECT_EQ (p.unknownChunks, 2);
    EXPECT_EQ (hex (eventsOf (p)), "00 90 3C 40 10 91 3E 40 00 FF 2F 00");

    // A header longer than 6 bytes moves the tracks on; they are still found.
    Bytes longHeader = Bytes { 'M', 'T', 'h', 'd' } + be32 (8) + be16 (0) + be16 (1) + be16 (48) + Bytes { 0, 0 }
                       + trackChunkHeader (long (track1.size())) + track1;
    EXPECT_EQ (hex (eventsOf (prepare (longHeader))), "00 90 3C 40 00 FF 2F 00");
}

TEST (Prepare, RefusesWhatCannotBecomeOneSong)
{
    struct Case
    {
        const char* name;
        Bytes file;
        Preparation::Outcome outcome;
        const char* says;
    };

    const Bytes track = Bytes { 0x00, 0x90, 0x3C, 0x40 } + endOfTrack;
    const Case cases[] = {
        { "format 2", smfOf (2, 96, { track, track }), Preparation::formatTwo, "format-2" },
        { "SMPTE division", smfOf (1, 0xE728, { track }), Preparation::smpteDivision, "25 frames a second, 40 ticks" },
        { "not an SMF", Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' }, Preparation::notSmf, "MThd" },
        { "empty", Bytes {}, Preparation::notSmf, "MThd" },
        // An odd-length chunk at the very end, its pad byte missing: no read past the end.
        { "RIFF cut after an odd chunk", Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 1, 0, 0, 0, 'x' },
          Preparation::notSmf, "MThd" },
        { "header cut short", firstBytes (smf (track), 12), Preparation::truncated, "inside its header" },
        { "no track", smfOf (1, 96, {}), Preparation::noTracks, "no track" },
        { "data byte with no status", smf (Bytes { 0x00, 0x3C, 0x40 } + endOfTrack), Preparation::damaged,
          "track 1, byte 23" },
        { "division 0", smf (track, 0), Preparation::damaged, "division" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = prepare (c.file);
        EXPECT_EQ (p.outcome, c.outcome);
        EXPECT_NE (p.problem.find (c.says), std::string::npos) << p.problem;
        EXPECT_TRUE (p.file.empty());
    }
}

TEST (Prepare, FitsToTheByteOrSaysWhereItStopsFitting)
{
    // Division 48, 4/4 at 120 bpm: a note-on, then 5451 events a sixteenth apart
    // in running status, 3 bytes each: 22 + 4 + 3 x 5451 + 4 = 16383 bytes.
    const auto song = [] (bool longFirstDelta, bool lateEnd = false) {
        Bytes events { 0x00, 0x90, 0x3C, 0x40 };
        for (int k = 1; k <= 5451; ++k)
        {
            if (k == 1 && longFirstDelta)
                events = events + Bytes { 0x81, 0x00 };    // 128 ticks: one byte more
            else
                events.push_back (0x0C);
            events = events + Bytes { 0x3C, uint8_t (k % 2 == 0 ? 0x40 : 0x00) };
        }
        return smf (events + (lateEnd ? Bytes { 0x81, 0x00, 0xFF, 0x2F, 0x00 } : endOfTrack));
    };

    const auto fits = prepare (song (false));
    ASSERT_TRUE (fits.succeeded()) << fits.problem;
    EXPECT_EQ (fits.file.size(), 16383u);
    EXPECT_EQ (fits.file, song (false));
    expectWindowTakesItAsItIs (fits);

    const auto over = prepare (song (true));
    ASSERT_EQ (over.outcome, Preparation::tooLarge);
    EXPECT_EQ (over.file.size(), 16384u);
    EXPECT_EQ (over.bytesOver, 1);
    // Only the last event does not fit with an end of track after it: it stands
    // at 128 + 12 x 5450 = 65528 ticks, 1365 1/6 quarter notes.
    EXPECT_FALSE (over.lastEventFits);
    EXPECT_EQ (over.fitsUntil.bar, 342);
    EXPECT_EQ (over.fitsUntil.beat, 2);
    EXPECT_NEAR (over.fitsUntil.seconds, 682.5833, 0.001);
    EXPECT_EQ (describePosition (over.fitsUntil), "bar 342, beat 2 (11:22)");

    // Every event fits with an end of track right after the last; the file's
    // own end comes 128 ticks later and takes a byte more.
    const auto lateEnd = prepare (song (false, true));
    ASSERT_EQ (lateEnd.outcome, Preparation::tooLarge);
    EXPECT_EQ (lateEnd.bytesOver, 1);
    EXPECT_TRUE (lateEnd.lastEventFits);
    EXPECT_EQ (describePosition (lateEnd.fitsUntil), "bar 342, beat 2 (11:22)");

    // Asked to, it ends the song at the start of that bar, 1364 quarter notes
    // in, and ends there the note still sounding.
    const auto cut = prepare (song (true), PrepareOptions { false, true, {}, {} });
    ASSERT_TRUE (cut.succeeded()) << cut.problem;
    EXPECT_EQ (cut.file.size(), 16373u);
    EXPECT_EQ (hex (Bytes (cut.file.end() - 11, cut.file.end())), "0C 3C 40 04 80 3C 00 00 FF 2F 00");
    ASSERT_FALSE (cut.changes.empty());
    EXPECT_EQ (cut.changes.back().what, "the song ends here, before bar 342 of 342 (--cut-to-fit)");
    EXPECT_EQ (describePosition (cut.changes.back().at), "bar 342, beat 1 (11:22)");
    expectWindowTakesItAsItIs (cut);
}

TEST (Prepare, CutToFitSaysSoWhenNotEvenTheFirstBarFits)
{
    // 5500 notes struck at once, 3 bytes each in running status: 16.5 KB in bar 1.
    Bytes chord { 0x00, 0x90, 0x00, 0x40 };
    for (int k = 1; k < 5500; ++k)
        chord = chord + Bytes { 0x00, uint8_t (k % 128), 0x40 };
    const auto p = prepare (smf (chord + Bytes { 0x81, 0x40, 0x3C, 0x00 } + endOfTrack),
                            PrepareOptions { false, true, {}, {} });

    ASSERT_EQ (p.outcome, Preparation::tooLarge);
    EXPECT_TRUE (p.noWholeBarFits);
    EXPECT_EQ (p.problem, "the song is 16531 bytes, 148 over the 16383 the unit keeps");
    EXPECT_EQ (p.file.size(), 16531u);    // 22 + 4 + 5499 x 3 + 4 + 4

    // Without the option the same song only says where it stops fitting.
    EXPECT_FALSE (prepare (smf (chord + endOfTrack)).noWholeBarFits);
}

TEST (Prepare, APauseLongerThanTheUnitCountsIsRefusedWithBothCounts)
{
    // 0x1FFFFF ticks at 48 a quarter is the longest delta-time the converter reads.
    const auto pause = [] (uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return prepare (smf (Bytes { a, b, c, d, 0x90, 0x3C, 0x40, 0x00, 0x3C, 0x00 } + endOfTrack));
    };

    EXPECT_TRUE (pause (0x80, 0xFF, 0xFF, 0x7F).succeeded());

    const auto over = pause (0x81, 0x80, 0x80, 0x00);
    EXPECT_EQ (over.outcome, Preparation::damaged);
    EXPECT_EQ (over.problem, "a pause of 43690.7 quarter notes at bar 10923, beat 3 (364:05) is longer than the unit can "
                             "count: at 48 ticks a quarter note, 2097152 ticks where it counts 2097151 at most");
}

TEST (Prepare, DropTextLeavesOutTextEventsOnly)
{
    const auto p = prepare (smf (Bytes { 0x00, 0xFF, 0x03, 0x02, 'h', 'i', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                         0x00, 0xFF, 0x05, 0x01, 'a', 0x10, 0x90, 0x3C, 0x40 } + endOfTrack),
                            PrepareOptions { true, false, {}, {} });

    ASSERT_TRUE (p.succeeded()) << p.problem;
    EXPECT_EQ (hex (eventsOf (p)), "00 FF 51 03 07 A1 20 10 90 3C 40 00 FF 2F 00");
    EXPECT_EQ (p.textEventsDropped, 2);
}

Bytes le32 (size_t v) { return { uint8_t (v), uint8_t (v >> 8), uint8_t (v >> 16), uint8_t (v >> 24) }; }

// An .rmi file: the SMF in the "data" chunk of a RIFF, then the given chunks.
Bytes rmi (const Bytes& smfBytes, const Bytes& after = {})
{
    Bytes data = Bytes { 'd', 'a', 't', 'a' } + le32 (smfBytes.size()) + smfBytes;
    if (smfBytes.size() % 2 != 0)
        data.push_back (0);
    const Bytes body = Bytes { 'R', 'M', 'I', 'D' } + data + after;
    return Bytes { 'R', 'I', 'F', 'F' } + le32 (body.size()) + body;
}

const Bytes listChunk = Bytes { 'L', 'I', 'S', 'T' } + le32 (12) + Bytes { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M' }
                        + le32 (0);

Bytes demoSong()
{
    std::ifstream in (TUNEWRIGHT_SOURCE_DIR "/docs/demo-song.mid", std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

TEST (Prepare, AFileCutShortIsRefusedAndSaysWhereItEnds)
{
    struct Case
    {
        const char* name;
        Bytes file;
        const char* where;      // after "the file ends at byte <its size>, "
    };

    const Bytes track1 = Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00 } + endOfTrack;
    const Bytes track2 = Bytes { 0x10, 0x91, 0x3E, 0x40, 0x30, 0x81, 0x3E, 0x00 } + endOfTrack;
    const Bytes twoTracks = smfOf (1, 96, { track1, track2 });
    const Bytes unknown = Bytes { 'X', 'F', 'I', 'H' } + be32 (4) + Bytes { 1, 2, 3, 4 };
    const size_t secondTrackAt = twoTracks.size() - track2.size() - 8;
    const Bytes listFirst = Bytes { 'R', 'I', 'F', 'F' } + le32 (0) + Bytes { 'R', 'M', 'I', 'D' } + listChunk
                            + Bytes { 'd', 'a', 't', 'a' } + le32 (twoTracks.size()) + twoTracks;

    const Case cases[] = {
        { "inside an event", firstBytes (smf (track1), 22 + 6), "inside track 1 of 1" },
        { "between two events", firstBytes (smf (track1), 22 + 4), "inside track 1 of 1" },
        { "after the last event, before the end of track", firstBytes (smf (track1), 22 + 8), "inside track 1 of 1" },
        { "inside the second track", firstBytes (twoTracks, twoTracks.size() - 3), "inside track 2 of 2" },
        { "inside the next chunk's header", firstBytes (twoTracks, secondTrackAt + 5),
          "in the chunk header where track 2 of 2 should begin" },
        { "at the end of a chunk, a counted track missing", firstBytes (twoTracks, secondTrackAt),
          "after track 1 of the 2 its header counts" },
        { "a header counting 4 tracks before 3 whole ones", withByte (smfOf (1, 96, { track1, track2, track1 }), 11, 4),
          "after track 3 of the 4 its header counts" },
        { "after the header", firstBytes (twoTracks, 14), "after its header, before track 1 of 2" },
        { "inside the header", firstBytes (twoTracks, 12), "inside its header" },
        // 22 bytes: the header and a track header that declares 4 bytes of events.
        { "header and an empty track header", headerChunk (48) + trackChunkHeader (4), "inside track 1 of 1" },
        { "inside a chunk of another kind before the tracks", firstBytes (smfOf (1, 96, { track1 }, unknown), 14 + 10),
          "inside a chunk of another kind, before track 1 of 1" },
        { ".rmi cut inside its track", firstBytes (rmi (twoTracks, listChunk), 20 + secondTrackAt + 10),
          "inside track 2 of 2" },
        { ".rmi cut in its data chunk's header", firstBytes (rmi (twoTracks), 16), "before the MIDI data in its RIFF wrapper" },
        { ".rmi cut inside a chunk before its data", firstBytes (listFirst, 12 + 10), "before the MIDI data in its RIFF wrapper" },
        { ".rmi whose data chunk the file ends inside, after the last track",
          firstBytes (rmi (twoTracks + Bytes (8, 0)), 20 + twoTracks.size() + 2),
          "inside the RIFF data chunk that holds the MIDI file, after its last track" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = prepare (c.file);
        EXPECT_EQ (p.outcome, Preparation::truncated);
        EXPECT_EQ (p.problem, "the file ends at byte " + std::to_string (c.file.size()) + ", " + c.where
                                  + ": it looks cut short (a download or copy that did not finish)");
        EXPECT_TRUE (p.file.empty());
        EXPECT_TRUE (p.changes.empty());
    }
}

TEST (Prepare, WhatFollowsTheCountedTracksMayBeCutOrStray)
{
    const Bytes track = Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00 } + endOfTrack;
    const Bytes whole = smfOf (0, 48, { track });
    const Bytes expected = prepare (whole).file;
    ASSERT_FALSE (expected.empty());
    const Bytes oddRmi = rmi (whole + Bytes { 0 }, listChunk);

    struct Case
    {
        const char* name;
        Bytes file;
        int unknownChunks;
    };
    const Case cases[] = {
        { "a chunk of another kind, cut short", whole + Bytes { 'X', 'F', 'K', 'T' } + be32 (100) + Bytes (10, 1), 1 },
        { "a few stray bytes", whole + Bytes { 0, 0, 0 }, 0 },
        // The RIFF's own chunks are not the SMF's: nothing of them is read as its.
        { ".rmi with a LIST chunk after its data", rmi (whole, listChunk), 0 },
        { ".rmi with a pad byte, cut inside its LIST chunk", firstBytes (oddRmi, oddRmi.size() - 6), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = prepare (c.file);
        ASSERT_TRUE (p.succeeded()) << p.problem;
        EXPECT_EQ (p.file, expected);
        EXPECT_EQ (p.unknownChunks, c.unknownChunks);
    }
}

TEST (Prepare, EveryPrefixOfTheDemoSongIsRefusedOrWholeByTheStandard)
{
    const Bytes demo = demoSong();
    ASSERT_EQ (demo.size(), 2038u);
    const Bytes prepared = prepare (demo).file;
    ASSERT_FALSE (prepared.empty());

    // As a plain SMF its last track ends with the file: every shorter prefix is cut.
    for (size_t n = 0; n < demo.size(); ++n)
    {
        const auto p = prepare (firstBytes (demo, n));
        ASSERT_EQ (p.outcome, n < 4 ? Preparation::notSmf : Preparation::truncated) << n << " bytes: " << p.problem;
        ASSERT_TRUE (p.file.empty()) << n;
    }

    // In an .rmi with a LIST chunk after it, a prefix that holds the whole data
    // chunk holds the whole song: that one is prepared, the same as the whole.
    const Bytes wrapped = rmi (demo, listChunk);
    const size_t dataEnd = 20 + demo.size();
    for (size_t n = 12; n <= wrapped.size(); ++n)
    {
        const auto p = prepare (firstBytes (wrapped, n));
        if (n < dataEnd)
        {
            ASSERT_EQ (p.outcome, Preparation::truncated) << n << " bytes: " << p.problem;
        }
        else
        {
            ASSERT_TRUE (p.succeeded()) << n << " bytes: " << p.problem;
            ASSERT_EQ (p.file, prepared) << n;
        }
    }
}

TEST (NonStandardReadings, NameTheDivisionAndLengthsTheWindowReadsOtherwise)
{
    const Bytes plain = smf (Bytes { 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x90, 0x3C, 0x40 } + endOfTrack, 96);
    EXPECT_TRUE (nonStandardReadings (plain.data(), plain.size()).empty());

    const Bytes slow = smf (Bytes { 0x00, 0x90, 0x3C, 0x40 } + endOfTrack, 120);
    const auto readings = nonStandardReadings (slow.data(), slow.size());
    ASSERT_EQ (readings.size(), 1u);
    EXPECT_NE (readings[0].find ("division 120 is not a multiple of 48"), std::string::npos) << readings[0];
    EXPECT_NE (readings[0].find ("becomes 60 of the unit's ticks"), std::string::npos) << readings[0];
    EXPECT_NE (readings[0].find ("80 %"), std::string::npos) << readings[0];
}

TEST (NonStandardReadings, ALongLengthIsToldOnlyWhereTheWindowTakesTheNextEventElsewhere)
{
    struct Case
    {
        const char* name;
        Bytes event;            // at byte 22, after a zero delta-time
        const char* says;       // empty: the readings agree
    };

    const Bytes sysex128 = Bytes { 0xF0, 0x81, 0x00 } + Bytes (127, 0x01) + Bytes { 0xF7 };
    const Case cases[] = {
        { "lyric of 186 bytes", Bytes { 0xFF, 0x05, 0x81, 0x3A } + Bytes (186, 'a'),
          "the meta event at byte 23 has length bytes 81 3A, 186 bytes by the SMF standard: the window reads 81 "
          "alone, 129 bytes, so it takes the next event from byte 155 instead of 213" },
        // The same number twice, yet the window starts the next event a byte early.
        { "text of 129 bytes", Bytes { 0xFF, 0x01, 0x81, 0x01 } + Bytes (129, 'a'),
          "the meta event at byte 23 has length bytes 81 01, 129 bytes by the SMF standard: the window reads 81 "
          "alone, 129 bytes, so it takes the next event from byte 155 instead of 156" },
        { "SysEx of 1 byte, its length in two", Bytes { 0xF0, 0x80, 0x01, 0xF7 },
          "the SysEx event at byte 23 has length bytes 80 01, 1 byte by the SMF standard: the window reads 80 "
          "alone, 128 bytes, so it takes the next event from byte 153 instead of 27" },
        { "a length the standard cannot read", Bytes { 0xFF, 0x01, 0x81, 0x82, 0x83, 0x84, 0x05 },
          "the meta event at byte 23 has length bytes 81 82 83 84, which the SMF standard does not read as a "
          "length: the window reads 81 alone, 129 bytes" },
        // 81 00 is how 128 is written: the window's 129 bytes after 81 end where the standard's 128 after 81 00 do.
        { "SysEx of 128 bytes", sysex128, "" },
        { "127 written in two bytes", Bytes { 0xFF, 0x01, 0x80, 0x7F } + Bytes (127, 'a'), "" },
        { "126 written in three bytes", Bytes { 0xFF, 0x01, 0x80, 0x80, 0x7E } + Bytes (126, 'a'), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Bytes file = smf (Bytes { 0x00 } + c.event + Bytes (200, 0x00) + endOfTrack);
        const auto readings = nonStandardReadings (file.data(), file.size());
        if (*c.says == 0)
        {
            EXPECT_TRUE (readings.empty()) << readings.front();
            continue;
        }
        ASSERT_EQ (readings.size(), 1u);
        EXPECT_EQ (readings[0], c.says);
    }
}

} // namespace
} // namespace tunewright::song

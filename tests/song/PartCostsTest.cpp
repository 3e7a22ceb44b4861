// SPDX-License-Identifier: GPL-3.0-or-later
// Leaving tracks, channels and text out, and what each of them takes: held to
// files built without them, and to the song written with each left out.
#include "SmfFixtures.h"

#include "song/SongPreparer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace tunewright::song
{
namespace
{
using namespace fixtures;

// Writes random songs as format-1 Standard MIDI Files, prepares them with prepareSong and holds
// the result to what preparing a file written without the left-out events gives. A Song model is
// turned into bytes by fileOf and filtered by without; randomSong and randomChoice draw songs and
// options from fixed seeds, so each run sees the same cases. expectCostsExact prepares a file,
// then flips each track, channel and the text choice in turn and checks that the size difference
// matches the reported cost. Further tests check the refusal of parts the song lacks, the timeline
// points at bar starts, and where a song too large for the unit runs out.
struct SourceEvent
{
    // Absolute tick; fileOf writes each event's difference from the one before, so a track's
    // events go in tick order.
    int64_t tick;
    Bytes bytes;        // status byte and all
};

struct Song
{
    // Written into the file header by fileOf.
    int division = 48;
    std::vector<std::vector<SourceEvent>> tracks;
    // fileOf ends a track at the later of this tick and its last event's tick.
    std::vector<int64_t> ends;      // each track's end of track
};

// Appends v as a MIDI variable-length number: seven bits a byte, high groups first, 0x80 set on
// all but the last. Example: 200 gives 0x48 for the low seven bits, then v becomes 1 and 0x81 goes
// in front, so 81 48; 0 gives the single byte 00.
void varLen (Bytes& out, uint32_t v)
{
    Bytes bytes { uint8_t (v & 0x7F) };
    while ((v >>= 7) != 0)
        bytes.insert (bytes.begin(), uint8_t (0x80 | (v & 0x7F)));
    out = out + bytes;
}

// A format-1 file, channel messages in running status wherever it runs on.
Bytes fileOf (const Song& song)
{
    // Header chunk: length 6, format 1, the track count and the division.
    Bytes file = Bytes { 'M', 'T', 'h', 'd' } + be32 (6) + be16 (1) + be16 (int (song.tracks.size()))
                 + be16 (song.division);
    for (size_t t = 0; t < song.tracks.size(); ++t)
    {
        Bytes track;
        int64_t last = 0;
        // The last channel status written in this track; it starts at 0, which no channel status
        // byte equals.
        uint8_t running = 0;
        for (const auto& e : song.tracks[t])
        {
            varLen (track, uint32_t (e.tick - last));
            last = e.tick;
            // A channel message (status below F0) whose status matches the last channel status
            // drops its status byte. Meta and SysEx events leave running unchanged, so a channel
            // message after them can still run on.
            const bool runsOn = e.bytes[0] < 0xF0 && e.bytes[0] == running;
            track.insert (track.end(), e.bytes.begin() + (runsOn ? 1 : 0), e.bytes.end());
            running = e.bytes[0] < 0xF0 ? e.bytes[0] : running;
        }
        // The end-of-track delta is 0 when the track's end lies before its last event.
        varLen (track, uint32_t (std::max (song.ends[t], last) - last));
        track = track + Bytes { 0xFF, 0x2F, 0x00 };
        // Each track goes out as a chunk header carrying its length, then its bytes.
        file = file + trackChunkHeader (long (track.size())) + track;
    }
    return file;
}

// Tempo (FF 51) and time signature (FF 58) events are the ones kept when their track is left out.
bool timesTheSong (const Bytes& e) { return e[0] == 0xFF && (e[1] == 0x51 || e[1] == 0x58); }

// The song without what the options leave out: each track keeps its end.
Song without (Song song, const PrepareOptions& options)
{
    const auto has = [] (const std::vector<int>& list, int n) { return std::count (list.begin(), list.end(), n) > 0; };
    for (size_t t = 0; t < song.tracks.size(); ++t)
    {
        auto& events = song.tracks[t];
        events.erase (std::remove_if (events.begin(), events.end(),
                                      [&] (const SourceEvent& e) {
                                          const uint8_t s = e.bytes[0];
                                          // An event goes when its 1-based track is left out and
                                          // it is not a tempo or time signature, or when it is a
                                          // channel message on a left-out channel (low nibble plus
                                          // one), or when text is dropped and it is a meta event
                                          // of type 01 to 0F. The ends are left as they were, so
                                          // the song keeps its length.
                                          return (has (options.leaveOutTracks, int (t) + 1) && ! timesTheSong (e.bytes))
                                                 || (s < 0xF0 && has (options.leaveOutChannels, (s & 0x0F) + 1))
                                                 || (options.dropText && s == 0xFF && e.bytes[1] >= 0x01
                                                     && e.bytes[1] <= 0x0F);
                                      }),
                      events.end());
    }
    return song;
}

// Tracks of notes, controllers and program changes, several on one channel
// and one track on several; tempo and time signatures in any track; text,
// SysEx and a few events the unit cannot take. A key of a channel sounds in
// one track only, so the order of an instant never turns on another track.
Song randomSong (std::mt19937& random, int events)
{
    Song song;
    const int divisions[] = { 48, 96, 480, 89 };
    song.division = divisions[random() % 4];
    // One to six tracks, with a key range for each that stays below 128.
    const int trackCount = 1 + int (random() % 6);
    song.tracks.resize (size_t (trackCount));
    song.ends.assign (size_t (trackCount), 0);

    for (auto& track : song.tracks)
    {
        int64_t tick = 0;
        // The remainder of the division is dropped, so each track gets the same number of events.
        const int perTrack = events / trackCount;
        // Most events use this channel; a quarter of them pick any of the 16.
        const uint8_t home = uint8_t (random() % 16);
        for (int i = 0; i < perTrack; ++i)
        {
            const auto r = random() % 100;
            // One event in five falls on the instant before, three in four come up to a division
            // later, and one in twenty comes up to 19999 ticks later, which gives pauses long
            // enough to matter.
            tick += r < 20 ? 0 : r < 95 ? int64_t (random() % uint32_t (song.division)) : int64_t (random() % 20000);
            const uint8_t channel = random() % 4 == 0 ? uint8_t (random() % 16) : home;
            // The track's index times 20 plus 0 to 19, so six tracks use keys 0 to 119 and no key
            // is shared between tracks.
            const uint8_t key = uint8_t (size_t (&track - song.tracks.data()) * 20 + random() % 20);
            const auto e = [&]() -> Bytes {
                // Twelve cases: note-ons with velocity, note-offs, note-ons of velocity 0,
                // controllers, program changes, text of meta types 1 to 7, tempo or time
                // signature, a short SysEx, and events the unit refuses.
                switch (random() % 12)
                {
                    case 0: case 1: case 2: return { uint8_t (0x90 | channel), key, uint8_t (1 + random() % 127) };
                    case 3: case 4: return { uint8_t (0x80 | channel), key, 0x40 };
                    case 5: return { uint8_t (0x90 | channel), key, 0x00 };
                    case 6: return { uint8_t (0xB0 | channel), uint8_t (random() % 120), uint8_t (random() % 128) };
                    case 7: return { uint8_t (0xC0 | channel), uint8_t (random() % 128) };
                    case 8: return { 0xFF, uint8_t (1 + random() % 7), 0x03, 'a', 'b', 'c' };
                    case 9:
                        if (random() % 2 == 0)
                            return { 0xFF, 0x51, 0x03, 0x07, uint8_t (random()), 0x20 };
                        // Time signatures of 2 to 6 quarters.
                        return { 0xFF, 0x58, 0x04, uint8_t (2 + random() % 5), 2, 24, 8 };
                    case 10: return { 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7 };
                    default:
                        // Left out by the unit's own rules: an F7 event or a long SysEx.
                        if (random() % 2 == 0)
                            return { 0xF7, 0x01, 0x01 };
                        // The length bytes 81 00 read as 128: 127 data bytes and the closing F7.
                        return Bytes { 0xF0, 0x81, 0x00 } + Bytes (127, 0x01) + Bytes { 0xF7 };
                }
            }();
            track.push_back ({ tick, e });
        }
        // The track ends 0 to 299 ticks after its last event.
        song.ends[size_t (&track - song.tracks.data())] = tick + int64_t (random() % 300);
    }
    return song;
}

Preparation prepare (const Bytes& file, const PrepareOptions& options = {})
{
    return prepareSong (file.data(), file.size(), options);
}

PrepareOptions leavingOut (const std::vector<int>& tracks, const std::vector<int>& channels)
{
    PrepareOptions options;
    options.leaveOutTracks = tracks;
    options.leaveOutChannels = channels;
    return options;
}

// Text dropped one time in three, each track left out one time in three, each channel one time in
// five. Each list comes out ascending, with no duplicates.
PrepareOptions randomChoice (std::mt19937& random, int tracks)
{
    PrepareOptions options;
    options.dropText = random() % 3 == 0;
    for (int t = 1; t <= tracks; ++t)
        if (random() % 3 == 0)
            options.leaveOutTracks.push_back (t);
    for (int c = 1; c <= 16; ++c)
        if (random() % 5 == 0)
            options.leaveOutChannels.push_back (c);
    return options;
}

// Preparing with the options must give the same bytes and event count as preparing, with no
// options, the file written without those events. The songs grow from 20 to 616 events over the
// rounds.
TEST (LeaveOut, IsTheSongOfAFileWithoutWhatIsLeftOut)
{
    std::mt19937 random (31);
    for (int round = 0; round < 150; ++round)
    {
        const Song song = randomSong (random, 20 + round * 4);
        const auto options = randomChoice (random, int (song.tracks.size()));
        SCOPED_TRACE ("round " + std::to_string (round));

        const auto left = prepare (fileOf (song), options);
        const auto expected = prepare (fileOf (without (song, options)));
        // A song over the unit's limit still writes a file, so it is compared as well.
        ASSERT_TRUE (left.succeeded() || left.outcome == Preparation::tooLarge) << left.problem;
        ASSERT_EQ (hex (left.file), hex (expected.file));
        ASSERT_EQ (left.eventsOut, expected.eventsOut);
    }
}

TEST (LeaveOut, KeepsTheTempoAndTimeSignaturesOfALeftOutTrackAndSaysSo)
{
    // Track 1: name, 3/4, a tempo of 0.6 s a quarter, a note. Track 2: a note on channel 2, a controller on channel 1.
    const Bytes eot { 0x00, 0xFF, 0x2F, 0x00 };
    const Bytes track1 = Bytes { 0x00, 0xFF, 0x03, 0x01, 'A', 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,
                                 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C,
                                 0x00 } + eot;
    // Track 2, in 48ths: a channel 2 note-on at 16, a channel 1 controller at 32, and a channel 2
    // note-off at 160 after the two-byte delta 81 00 (128).
    const Bytes track2 = Bytes { 0x10, 0x91, 0x40, 0x40, 0x10, 0xB0, 0x07, 0x64, 0x81, 0x00, 0x81, 0x40, 0x00 } + eot;
    const Bytes file = Bytes { 'M', 'T', 'h', 'd' } + be32 (6) + be16 (1) + be16 (2) + be16 (48)
                       + trackChunkHeader (long (track1.size())) + track1 + trackChunkHeader (long (track2.size()))
                       + track2;

    struct Case
    {
        const char* name;
        std::vector<int> tracks, channels;
        const char* events;
        std::vector<std::string> changes;
    };
    // An event matched by both a track and a channel is counted under each, as the last case
    // shows: channel 2's two notes lie inside track 2's three events.
    const Case cases[] = {
        { "track 1", { 1 }, {},
          "00 FF 58 04 03 02 18 08 00 FF 51 03 09 27 C0 10 91 40 40 10 B0 07 64 81 00 81 40 00 00 FF 2F 00",
          { "track 1 left out: 3 events, but not its 2 tempo and time signature events, which time the whole song "
            "(--leave-out-track)" } },
        // The song still ends where track 2 did.
        { "track 2", { 2 }, {},
          "00 FF 03 01 41 00 FF 58 04 03 02 18 08 00 FF 51 03 09 27 C0 00 90 3C 40 30 80 3C 00 70 FF 2F 00",
          { "track 2 left out: 3 events (--leave-out-track)" } },
        { "channel 1, in both tracks", {}, { 1 },
          "00 FF 03 01 41 00 FF 58 04 03 02 18 08 00 FF 51 03 09 27 C0 10 91 40 40 81 10 81 40 00 00 FF 2F 00",
          { "channel 1 left out: 3 events (--leave-out-channel)" } },
        { "track 2 and channel 2, told for each", { 2 }, { 2 },
          "00 FF 03 01 41 00 FF 58 04 03 02 18 08 00 FF 51 03 09 27 C0 00 90 3C 40 30 80 3C 00 70 FF 2F 00",
          { "track 2 left out: 3 events (--leave-out-track)", "channel 2 left out: 2 events (--leave-out-channel)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = prepare (file, leavingOut (c.tracks, c.channels));
        ASSERT_TRUE (p.succeeded()) << p.problem;
        // The song header is skipped, so only the written events are compared.
        EXPECT_EQ (hex (Bytes (p.file.begin() + songHeaderSize, p.file.end())), c.events);

        std::vector<std::string> told;
        for (const auto& change : p.changes)
        {
            // Leaving out changes the whole song, so a change has no place in it.
            EXPECT_TRUE (change.wholeSong);
            EXPECT_EQ (placeOf (change), "");
            told.push_back (change.what);
        }
        EXPECT_EQ (told, c.changes);
    }

    // Nothing asked, nothing left out.
    const auto whole = prepare (file);
    EXPECT_EQ (whole.eventsOut, whole.eventsIn - 1);
    EXPECT_TRUE (whole.changes.empty());
}

// Track numbers start at 1 and must not exceed the track count, and channels run from 1 to 16. A
// single bad entry refuses the whole request, even beside a valid track, and no file is written.
TEST (LeaveOut, RefusesATrackOrChannelTheSongDoesNotHave)
{
    const Bytes file = smf (Bytes { 0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00 });
    struct Case
    {
        std::vector<int> tracks, channels;
        const char* problem;
    };
    const Case cases[] = {
        { { 2 }, {}, "there is no track 2 to leave out: the file has 1 track" },
        { { 1, 0 }, {}, "there is no track 0 to leave out: the file has 1 track" },
        { {}, { 17 }, "there is no channel 17 to leave out: channels are 1 to 16" },
        { {}, { 0 }, "there is no channel 0 to leave out: channels are 1 to 16" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.problem);
        const auto p = prepare (file, leavingOut (c.tracks, c.channels));
        EXPECT_EQ (p.outcome, Preparation::noSuchPart);
        EXPECT_EQ (p.problem, c.problem);
        EXPECT_TRUE (p.file.empty());
    }
}

// The demo song, then every file in the fuzz corpus. Sorting fixes the order, since a directory
// listing has no set order.
std::vector<Bytes> fixtureFiles()
{
    std::vector<Bytes> files;
    std::vector<std::filesystem::path> paths { TUNEWRIGHT_SOURCE_DIR "/docs/demo-song.mid" };
    for (const auto& entry : std::filesystem::directory_iterator (TUNEWRIGHT_SOURCE_DIR "/fuzz/corpus/song"))
        paths.push_back (entry.path());
    std::sort (paths.begin(), paths.end());
    for (const auto& path : paths)
    {
        std::ifstream in (path, std::ios::binary);
        // Reads the whole file as raw bytes.
        files.emplace_back (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The size of the whole song written with options, or -1 when it is not written.
int64_t sizeWith (const Bytes& file, const PrepareOptions& options)
{
    const auto p = prepare (file, options);
    // A song over the limit still counts as written, with the size of the file it produced.
    return p.succeeded() || p.outcome == Preparation::tooLarge ? int64_t (p.file.size()) : -1;
}

// Adds n when it is absent; otherwise removes its first occurrence.
void toggle (std::vector<int>& list, int n)
{
    const auto at = std::find (list.begin(), list.end(), n);
    if (at == list.end())
        list.push_back (n);
    else
        list.erase (at);
}

// For every track, channel and the text: the song with that choice turned
// the other way differs from the song by exactly its cost.
void expectCostsExact (const Bytes& file, const PrepareOptions& options)
{
    const auto p = prepare (file, options);
    // Files the preparation refuses have no costs to check.
    if (! p.succeeded() && p.outcome != Preparation::tooLarge)
        return;
    // With nothing cut, songBytes is the written size, and there is one cost for each track.
    ASSERT_EQ (p.songBytes, int64_t (p.file.size()));
    ASSERT_EQ (p.costs.tracks.size(), size_t (p.tracks));

    // When the part was left out, taking it back grows the song by its cost; otherwise leaving it
    // out shrinks the song by that cost. Example: with text kept at 47 bytes and a text cost of 7,
    // dropping the text must give 40.
    const auto expectCost = [&] (const PrepareOptions& other, bool wasLeftOut, int64_t cost, const std::string& what) {
        const int64_t size = sizeWith (file, other);
        if (size < 0)
            return;     // a pause too long once the part is gone
        EXPECT_EQ (wasLeftOut ? size - p.songBytes : p.songBytes - size, cost) << what;
    };

    const auto has = [] (const std::vector<int>& list, int n) { return std::count (list.begin(), list.end(), n) > 0; };
    for (int t = 1; t <= p.tracks; ++t)
    {
        auto other = options;
        toggle (other.leaveOutTracks, t);
        expectCost (other, has (options.leaveOutTracks, t), p.costs.tracks[size_t (t - 1)],
                    "track " + std::to_string (t));
    }
    // All 16 channels are flipped, so a channel the song never uses is held to a cost of 0.
    for (int c = 1; c <= 16; ++c)
    {
        auto other = options;
        toggle (other.leaveOutChannels, c);
        expectCost (other, has (options.leaveOutChannels, c), p.costs.channels[size_t (c - 1)],
                    "channel " + std::to_string (c));
    }
    auto other = options;
    other.dropText = ! options.dropText;
    expectCost (other, options.dropText, p.costs.text, "text");
}

// Fixture files are checked with the text kept and dropped, then 60 random songs with no options
// and with random options.
TEST (PartCosts, EachIsExactlyWhatTurningItsChoiceChangesInTheSong)
{
    for (const auto& file : fixtureFiles())
    {
        expectCostsExact (file, {});
        PrepareOptions text;
        text.dropText = true;
        expectCostsExact (file, text);
    }

    std::mt19937 random (8);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        // Some over the unit's limit: their costs are of the whole song too.
        const Bytes file = fileOf (randomSong (random, round % 10 == 0 ? 9000 : 30 + round * 10));
        expectCostsExact (file, {});
        // The options may name tracks up to 6 that the song lacks; such a file is refused, and
        // expectCostsExact returns without checking.
        expectCostsExact (file, randomChoice (random, 6));
    }
}

TEST (PartCosts, OtherIsWhatIsNeitherChannelNorText)
{
    // Header 22, a tempo of 7 bytes, a note of 4 and 3, a text of 6, an end of 4.
    const auto p = prepare (smf (Bytes { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40, 0x00,
                                         0xFF, 0x01, 0x02, 'h', 'i', 0x30, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00 }));
    ASSERT_TRUE (p.succeeded()) << p.problem;
    // 47 bytes: the note-off is written with its status byte, 4 bytes where the input's
    // running-status form took 3.
    EXPECT_EQ (p.file.size(), 22u + 7 + 4 + 6 + 4 + 4);
    // Header, tempo and end of track: the bytes that belong to no channel and are not text.
    EXPECT_EQ (p.costs.other, 22 + 7 + 4);
    // The note-off after the text needs its status byte again; without the text it runs on.
    EXPECT_EQ (p.costs.text, 6 + 1);
    // The note-on and the note-off as written, 4 bytes each.
    EXPECT_EQ (p.costs.channels[0], 4 + 4);
}

// The written song's size after every event with its tick in the unit's 48ths.
std::vector<std::pair<int64_t, int64_t>> sizesAfterEvents (const Bytes& prepared)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& e : timedEvents (Bytes (prepared.begin() + songHeaderSize, prepared.end())))
        out.push_back ({ e.tick, int64_t (songHeaderSize + e.end) });
    return out;
}

TEST (Timeline, GivesTheSizeBeforeEachBarAndTheWholeAtTheEnd)
{
    struct Signature
    {
        int64_t tick;
        uint8_t numerator, power;
        int64_t barTicks;           // at division 48
    };
    struct Case
    {
        const char* name;
        std::vector<Signature> signatures;
        int notes;                  // one every 40 ticks
    };
    // Bar lengths at division 48: 48 times 4 times the numerator, divided by 2 to the power,
    // giving 144 for 3/4, 168 for 7/8 and 240 for 5/4.
    const Case cases[] = {
        { "4/4 throughout", {}, 200 },
        { "3/4", { { 0, 3, 2, 144 } }, 200 },
        { "7/8", { { 0, 7, 3, 168 } }, 200 },
        // 3/4 from tick 400, in the middle of bar 3, which ends there: bar 4 starts at 400.
        { "4/4, then 3/4 inside a bar", { { 400, 3, 2, 144 } }, 200 },
        { "6/8 from bar 3, then 5/4", { { 384, 6, 3, 144 }, { 960, 5, 2, 240 } }, 200 },
        // 10000 notes take 2084 bars, more than the points: every second bar's start only.
        { "longer than the points", {}, 10000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<SourceEvent> events;
        for (const auto& sig : c.signatures)
            events.push_back ({ sig.tick, Bytes { 0xFF, 0x58, 0x04, sig.numerator, sig.power, 0x18, 0x08 } });
        for (int i = 1; i <= c.notes; ++i)
            events.push_back ({ 40 * i, Bytes { 0x90, uint8_t (i % 128), 0x40 } });
        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });
        const int64_t endTick = 40 * c.notes;
        const auto p = prepare (fileOf ({ 48, { events }, { endTick } }));
        ASSERT_FALSE (p.file.empty()) << p.problem;

        // Bar starts by walking the bars: a signature starts a bar of its own.
        std::vector<int64_t> starts { 0 };
        // 4/4 until the first signature: 192 ticks.
        int64_t barTicks = 192;
        size_t nextSignature = 0;
        while (starts.back() < endTick)
        {
            // Once the walk reaches a signature's tick, that signature's bar length applies.
            if (nextSignature < c.signatures.size() && c.signatures[nextSignature].tick == starts.back())
                barTicks = c.signatures[nextSignature++].barTicks;
            int64_t next = starts.back() + barTicks;
            // A signature that falls before the next bar start ends the bar early, and its tick
            // becomes the next start.
            if (nextSignature < c.signatures.size() && c.signatures[nextSignature].tick < next)
                next = c.signatures[nextSignature].tick;
            starts.push_back (next);
        }
        // The number of bar starts at or before the end, which is the bar the end falls in.
        // Example: 4/4 with 200 notes ends at 8000; starts 0 to 7872 are 42, and 8064 is past the
        // end, so the last bar is 42.
        const auto lastBar
            = int64_t (std::count_if (starts.begin(), starts.end(), [&] (int64_t s) { return s <= endTick; }));

        const auto sizes = sizesAfterEvents (p.file);
        const auto& points = p.timeline;
        ASSERT_GE (points.size(), 2u);
        ASSERT_LE (points.size(), size_t (Preparation::maxTimelinePoints) + 1);
        EXPECT_EQ (points.front().bytes, songHeaderSize);
        EXPECT_EQ (points.back().bytes, int64_t (p.file.size()));
        EXPECT_EQ (points.back().at.bar, lastBar);

        // Rounded up, so at most maxTimelinePoints bar points come before the final point for the
        // whole song.
        const int64_t every = (lastBar + Preparation::maxTimelinePoints - 1) / Preparation::maxTimelinePoints;
        size_t i = 0;
        // Bars 1, 1 plus every, and so on, for each one that starts before the end. Bar 1 is
        // always included, so even a song with no length gets one point.
        for (int64_t bar = 1; starts[size_t (bar - 1)] < endTick || bar == 1; bar += every, ++i)
        {
            ASSERT_LT (i + 1, points.size()) << "bar " << bar;
            const auto& point = points[i];
            const int64_t start = starts[size_t (bar - 1)];
            ASSERT_EQ (point.at.bar, bar) << "point " << i;
            EXPECT_EQ (point.at.beat, 1) << "point " << i;
            // 48 ticks a quarter at 0.5 s is 96 ticks a second.
            EXPECT_DOUBLE_EQ (point.at.seconds, double (start) / 96) << "point " << i;   // 120 bpm

            // The size before the bar: the end of the last event that comes strictly before the
            // start, or the header alone when there is none.
            int64_t before = songHeaderSize;
            for (const auto& [tick, size] : sizes)
                if (tick < start)
                    before = size;
            ASSERT_EQ (point.bytes, before) << "bar " << bar;
        }
        // Past the bar points there is only the final point for the whole song.
        EXPECT_EQ (i + 1, points.size());
    }
}

TEST (RunsOut, SaysWhereTheWholeSongRunsOutEvenWhenCutToFit)
{
    // 6000 notes a quarter apart, 3 bytes each after the first in running status.
    Bytes events;
    for (int i = 0; i < 6000; ++i)
        events = events + Bytes { 0x30, 0x90, uint8_t (i % 128), uint8_t (i % 2 == 0 ? 0x40 : 0x00) };
    const Bytes file = smf (events + Bytes { 0x00, 0xFF, 0x2F, 0x00 });

    // 400 bytes is the first 100 notes, which fit.
    const auto fits = prepare (smf (firstBytes (events, 400) + Bytes { 0x00, 0xFF, 0x2F, 0x00 }));
    ASSERT_TRUE (fits.succeeded());
    EXPECT_FALSE (fits.runsOut);

    const auto over = prepare (file);
    ASSERT_EQ (over.outcome, Preparation::tooLarge);
    EXPECT_TRUE (over.runsOut);
    // songBytes is the size of the whole song, even when that size is over the limit.
    EXPECT_EQ (over.songBytes, int64_t (over.file.size()));
    // With the end of track after it, the 5452nd ends at byte 16379: the 5453rd,
    // at quarter 5453 (a quarter of 0.5 s), is the first that does not fit.
    EXPECT_EQ (describePosition (over.fitsUntil), "bar 1364, beat 2 (45:26)");

    PrepareOptions cut;
    cut.cutToFit = true;
    const auto cutSong = prepare (file, cut);
    ASSERT_TRUE (cutSong.succeeded()) << cutSong.problem;
    EXPECT_TRUE (cutSong.runsOut);
    EXPECT_EQ (describePosition (cutSong.fitsUntil), describePosition (over.fitsUntil));
    EXPECT_EQ (cutSong.songBytes, over.songBytes);
    // The cut file is smaller than the whole song, but songBytes and the last timeline point still
    // give the whole song's size.
    EXPECT_LT (int64_t (cutSong.file.size()), cutSong.songBytes);
    EXPECT_EQ (cutSong.timeline.back().bytes, over.songBytes);
}

} // namespace
} // namespace tunewright::song

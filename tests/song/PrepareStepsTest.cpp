// SPDX-License-Identifier: GPL-3.0-or-later
// The preparation's steps alone, each held to the plainest way of doing its
// job on random songs: ordering an instant by moving each note-off in turn,
// positions by walking the whole map, the size of a cut song by writing it.
#include "SmfFixtures.h"

#include "song/InstantOrder.h"
#include "song/PreparedWriter.h"
#include "song/SmfReader.h"
#include "song/SongMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace tunewright::song::prep
{
namespace
{
using fixtures::Bytes;

// Note-ons and note-offs (some as velocity 0) of a few keys on two channels,
// many at the same instants, from several tracks.
std::vector<Event> randomNotes (std::mt19937& random, int count)
{
    // Runs three preparation steps alone on random input and compares each with a plainer version
    // of the same job. arrange orders the events of each instant and is held to orderedOneByOne.
    // SongMap is held to a walk over every signature and tempo change from tick 0.
    // PreparedWriter::sizesIfCut is held to the size of the song actually written with each cut.
    // Fixed seeds give the same input on every run.
    std::vector<Event> events;
    int64_t tick = 0;
    for (int i = 0; i < count; ++i)
    {
        // Only a quarter of the events move on a tick, so most instants hold several.
        tick += random() % 4 == 0 ? 1 : 0;
        Event e;
        e.tick = tick;
        e.track = int (random() % 4);
        const bool on = random() % 2 == 0;
        const uint8_t channel = uint8_t (random() % 2);
        // An off is written as 8n or as 9n with velocity 0; an on is always 9n with velocity 1 to
        // 127.
        e.status = uint8_t ((on || random() % 2 == 0 ? 0x90 : 0x80) | channel);
        // Only keys 60 to 62, so one key is often struck and released at the same instant.
        e.data1 = uint8_t (60 + random() % 3);
        e.data2 = on ? uint8_t (1 + random() % 127) : 0;
        events.push_back (e);
    }
    // As the reader leaves them: track after track.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.track < b.track; });
    return events;
}

// The rule as it reads: at each instant, events in track order; a note-off
// that ends a note sounding from before goes ahead of the first note-on of
// its key already placed there.
std::vector<const Event*> orderedOneByOne (std::vector<Event>& events)
{
    // A stable sort by tick keeps track order inside each instant.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });
    std::vector<const Event*> out;
    // Indexed by key(), with room for 16 channels of 128 keys.
    std::vector<int> sounding (16 * 128, 0);

    for (size_t i = 0; i < events.size();)
    {
        const size_t begin = out.size();
        // The counts as they stood before this instant, so only a note sounding from earlier can
        // move a note-off forward. Each such note-off uses up one count.
        std::vector<int> before = sounding;
        // Takes every event of one tick; the first event of an instant always enters.
        for (; i < events.size() && (out.size() == begin || events[i].tick == out.back()->tick); ++i)
        {
            const Event& e = events[i];
            auto at = out.end();
            if (e.isNoteOff() && before[size_t (e.key())] > 0)
            {
                --before[size_t (e.key())];
                // Goes in ahead of the first note-on of the same key already placed in this
                // instant, or at the end when there is none.
                at = std::find_if (out.begin() + long (begin), out.end(),
                                   [&e] (const Event* o) { return o->isNoteOn() && o->key() == e.key(); });
            }
            out.insert (at, &e);
            // A note-off with nothing sounding leaves its count at zero.
            if (e.isNoteOn())
                ++sounding[size_t (e.key())];
            else if (e.isNoteOff() && sounding[size_t (e.key())] > 0)
                --sounding[size_t (e.key())];
        }
    }
    return out;
}

TEST (InstantOrder, MovesEachNoteOffAsTheRuleSaysWhateverTheInstant)
{
    std::mt19937 random (12);
    for (int round = 0; round < 200; ++round)
    {
        auto events = randomNotes (random, 1 + round * 3);
        auto copy = events;
        const auto ordered = arrange (events);
        const auto expected = orderedOneByOne (copy);

        ASSERT_EQ (ordered.size(), expected.size());
        for (size_t i = 0; i < ordered.size(); ++i)
        {
            // Compared by what they are: the two sorts hold their own copies.
            ASSERT_EQ (ordered[i]->tick, expected[i]->tick) << "round " << round << ", event " << i;
            ASSERT_EQ (ordered[i]->track, expected[i]->track) << "round " << round << ", event " << i;
            ASSERT_EQ (ordered[i]->status, expected[i]->status) << "round " << round << ", event " << i;
            ASSERT_EQ (ordered[i]->data1, expected[i]->data1) << "round " << round << ", event " << i;
            ASSERT_EQ (ordered[i]->data2, expected[i]->data2) << "round " << round << ", event " << i;
        }
    }
}

TEST (SongMap, PositionsAreThoseOfAWalkThroughTheWholeMap)
{
    std::mt19937 random (5);
    for (const int division : { 48, 96, 480, 89 })
    {
        SongMap map (division);
        struct Change
        {
            int64_t tick;
            int numerator = 0, power = 0;
            uint32_t tempo = 0;
        };
        std::vector<Change> signatures, tempos;

        int64_t tick = 0;
        for (int i = 0; i < 300; ++i)
        {
            // A third of the changes fall on the tick of the change before.
            tick += random() % 3 == 0 ? 0 : int64_t (random() % (8 * uint32_t (division)));
            if (random() % 2 == 0)
            {
                // Out of range too: 0 and 300 beats, a 2^7 denominator.
                signatures.push_back ({ tick, int (random() % 300), int (random() % 8), 0 });
                map.addTimeSignature (tick, signatures.back().numerator, signatures.back().power);
            }
            else
            {
                tempos.push_back ({ tick, 0, 0, uint32_t (random() % 1500000) });
                map.addTempo (tick, tempos.back().tempo);
            }
        }

        for (int64_t at = 0; at <= tick + 4 * division; at += 1 + int64_t (random() % uint32_t (division)))
        {
            int64_t bar = 0, from = 0;
            int numerator = 4, power = 2;
            // In 64ths of a tick, so beats that are not whole ticks stay exact. Example: at
            // division 89 in eighths, 89 × 256 >> 3 = 2848, which is 44.5 ticks.
            const auto barLength = [&] { return (int64_t (division) * 4 * 64 >> power) * numerator; };
            for (const auto& s : signatures)
            {
                if (s.tick > at)
                    break;
                // The partial bar before a signature counts as a whole bar: it ends where the
                // signature starts.
                bar += ((s.tick - from) * 64 + barLength() - 1) / barLength();
                from = s.tick;
                // Held to the same ranges as the map: numerators 1 to 255, denominators up to 2^6.
                numerator = std::clamp (s.numerator, 1, 255);
                power = std::clamp (s.power, 0, 6);
            }
            const int64_t into = (at - from) * 64;

            double tickMicroseconds = 0;
            int64_t last = 0;
            uint32_t tempo = 500000;
            for (const auto& t : tempos)
            {
                if (t.tick > at)
                    break;
                tickMicroseconds += double (t.tick - last) * tempo;
                last = t.tick;
                // Tempo is microseconds a quarter; 0 is taken as 1.
                tempo = t.tempo == 0 ? 1 : t.tempo;
            }
            tickMicroseconds += double (at - last) * tempo;

            const auto p = map.at (at);
            ASSERT_EQ (p.bar, bar + into / barLength() + 1) << "division " << division << ", tick " << at;
            ASSERT_EQ (p.beat, (into % barLength()) / (barLength() / numerator) + 1) << "tick " << at;
            ASSERT_EQ (p.seconds, tickMicroseconds / division / 1e6) << "tick " << at;
            // The start of the bar, rounded up from 64ths to a whole tick.
            ASSERT_EQ (map.barStart (at), from + ((into / barLength()) * barLength() + 63) / 64) << "tick " << at;
        }
    }
}

// A format-0 song at division 48: chords held over bars on all 16 channels,
// short notes, program changes, text and F7 events between them.
Bytes randomSong (std::mt19937& random)
{
    Bytes track;
    uint8_t running = 0;
    const auto event = [&] (uint32_t delta, Bytes bytes) {
        // Deltas stay below 200, so one or two bytes of a variable-length number always hold them.
        if (delta >= 128)
            track.push_back (uint8_t (0x80 | (delta >> 7)));
        track.push_back (uint8_t (delta & 0x7F));
        // A status that could run on is dropped half the time. Any meta or F7 event clears the
        // running status, so the next channel message writes its status.
        if (bytes[0] < 0xF0 && bytes[0] == running && random() % 2 == 0)
            bytes.erase (bytes.begin());
        else
            running = bytes[0] < 0xF0 ? bytes[0] : 0;
        track.insert (track.end(), bytes.begin(), bytes.end());
    };

    for (int i = 0; i < 3000; ++i)
    {
        const uint32_t delta = random() % 5 == 0 ? 0 : random() % 200;
        const uint8_t channel = uint8_t (random() % 16);
        const uint8_t key = uint8_t (random() % 128);
        switch (random() % 6)
        {
            case 0: event (delta, { uint8_t (0x90 | channel), key, 0x40 }); break;
            case 1: event (delta, { uint8_t (0x80 | channel), key, 0x00 }); break;
            case 2: event (delta, { uint8_t (0x90 | channel), key, 0x00 }); break;
            case 3: event (delta, { uint8_t (0xC0 | channel), key }); break;
            case 4: event (delta, { 0xFF, 0x01, 0x02, 'h', 'i' }); break;
            default: event (delta, { 0xF7, 0x00 }); break;
        }
    }
    track.insert (track.end(), { 0x00, 0xFF, 0x2F, 0x00 });
    return fixtures::smf (track);
}

TEST (PreparedWriter, TheSizeOfASongCutAtAnyTickIsTheSizeItIsWrittenIn)
{
    std::mt19937 random (77);
    for (int round = 0; round < 20; ++round)
    {
        const Bytes file = randomSong (random);
        Preparation result;
        std::vector<Event> events;
        int64_t endTick = 0;
        SmfReader reader (file.data(), file.size(), result);
        ASSERT_TRUE (reader.read (events, endTick)) << result.problem;
        const auto order = arrange (events);
        SongMap map (result.division);

        const PrepareOptions options;
        PreparedWriter writer (file.data(), file.size(), order, endTick, map, options, result);
        // Writes the whole song with no limit; sizesIfCut then reports the sizes of cut versions.
        ASSERT_TRUE (writer.write (std::numeric_limits<int64_t>::max(), false));

        std::vector<int64_t> cuts;
        // Cuts from tick 1, 1 to 4000 ticks apart, up to the end.
        for (int64_t cut = 1; cut <= endTick; cut += 1 + int64_t (random() % 4000))
            cuts.push_back (cut);
        const auto sizes = writer.sizesIfCut (cuts);
        ASSERT_EQ (sizes.size(), cuts.size());

        for (size_t i = 0; i < cuts.size(); ++i)
        {
            // A fresh writer for each cut writes into result, whose file size must match what
            // sizesIfCut reported.
            PreparedWriter cutWriter (file.data(), file.size(), order, endTick, map, options, result);
            ASSERT_TRUE (cutWriter.write (cuts[i], false));
            ASSERT_EQ (sizes[i], result.file.size()) << "round " << round << ", cut at tick " << cuts[i];
        }
    }
}

} // namespace
} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
// prepare of a format-1 file as a DAW writes it (8 tracks, division 480, every
// event with its own status byte) of about 24 KB and of about 1 MB, against the
// framework's MIDI file parser reading the same bytes. Then files shaped to
// find any step that grows faster than the events do, at 1 MB and at 8 MB (the
// most prepare reads): their time per byte should stay about the same. Every
// prepare works out what each track and channel takes; tens of thousands of
// tracks, half of them left out, show that pass does not grow with them.
#include "song/SongPreparer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace
{
using namespace tunewright::song;
using Bytes = std::vector<uint8_t>;

void appendBigEndian (Bytes& out, uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back (static_cast<uint8_t> (value >> (8 * i)));
}

void appendVarLen (Bytes& out, uint32_t v)
{
    if (v >= 128 * 128)
        out.push_back (static_cast<uint8_t> (0x80 | (v >> 14)));
    if (v >= 128)
        out.push_back (static_cast<uint8_t> (0x80 | ((v >> 7) & 0x7F)));
    out.push_back (static_cast<uint8_t> (v & 0x7F));
}

// Tracks of eighth notes with a controller every bar, each note 9 or 10 bytes.
Bytes formatOneFile (size_t atLeast)
{
    constexpr int tracks = 8;
    const size_t perTrack = atLeast / tracks;
    Bytes file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1 };
    appendBigEndian (file, tracks, 2);
    appendBigEndian (file, 480, 2);

    for (int t = 0; t < tracks; ++t)
    {
        Bytes track { 0x00, 0xFF, 0x03, 0x06, 'T', 'r', 'a', 'c', 'k', static_cast<uint8_t> ('1' + t) };
        if (t == 0)
            track.insert (track.end(), { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8 });

        const auto channel = static_cast<uint8_t> (t);
        for (int i = 0; track.size() < perTrack; ++i)
        {
            const auto key = static_cast<uint8_t> (40 + (i * 7 + t * 5) % 40);
            appendVarLen (track, i == 0 ? 0 : 10 + uint32_t (i % 7));
            track.insert (track.end(), { static_cast<uint8_t> (0x90 | channel), key, 100 });
            appendVarLen (track, 220 + uint32_t (i % 11));
            track.insert (track.end(), { static_cast<uint8_t> (0x90 | channel), key, 0 });
            if (i % 8 == 0)
            {
                appendVarLen (track, 0);
                track.insert (track.end(), { static_cast<uint8_t> (0xB0 | channel), 11, static_cast<uint8_t> (i % 128) });
            }
        }

        track.insert (track.end(), { 0x00, 0xFF, 0x2F, 0x00 });
        file.insert (file.end(), { 'M', 'T', 'r', 'k' });
        appendBigEndian (file, static_cast<uint32_t> (track.size()), 4);
        file.insert (file.end(), track.begin(), track.end());
    }

    return file;
}

const Bytes& fileOf (int64_t size)
{
    static const Bytes small = formatOneFile (24 * 1024), large = formatOneFile (1024 * 1024);
    return size <= 24 * 1024 ? small : large;
}

// Prepares file for each iteration; then the figures of the last.
void timePrepare (benchmark::State& state, const Bytes& file, const PrepareOptions& options)
{
    Preparation p;

    for (auto _ : state)
    {
        p = prepareSong (file.data(), file.size(), options);
        benchmark::DoNotOptimize (p.file.data());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (file.size()));
    state.counters["file_bytes"] = static_cast<double> (file.size());
    state.counters["events_in"] = p.eventsIn;
    state.counters["song_bytes"] = static_cast<double> (p.file.size());
    state.counters["changes"] = static_cast<double> (p.changes.size());
    state.SetLabel (p.succeeded() ? "fits" : p.outcome == Preparation::tooLarge ? "too large for the unit" : p.problem);
}

void BM_Prepare (benchmark::State& state)
{
    const auto& file = fileOf (state.range (0));
    timePrepare (state, file, {});
}

void BM_JuceMidiFileReadFrom (benchmark::State& state)
{
    const auto& file = fileOf (state.range (0));

    for (auto _ : state)
    {
        juce::MemoryInputStream stream (file.data(), file.size(), false);
        juce::MidiFile midiFile;
        if (! midiFile.readFrom (stream, false))
        {
            state.SkipWithError ("the framework could not read the file");
            break;
        }
        benchmark::DoNotOptimize (midiFile);
    }

    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (file.size()));
    state.counters["file_bytes"] = static_cast<double> (file.size());
}

//==============================================================================
enum class Shape
{
    notesAtOneInstant,      // every note-on at one tick, every note-off at the next
    tempoMapAndChanges,     // a tempo change every tick, each beside an F7 event prepare leaves out and tells
    manyTracks,             // a format-1 file of one-note tracks
    manyTracksHalfLeftOut,  // the same, every other track left out, so costs sum both ways
    cutToFitManyBars        // --cut-to-fit backing a bar at a time past many events it leaves out
};

Bytes withHeader (int format, int tracks, int division)
{
    Bytes file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t> (format) };
    appendBigEndian (file, static_cast<uint32_t> (tracks), 2);
    appendBigEndian (file, static_cast<uint32_t> (division), 2);
    return file;
}

void appendTrack (Bytes& file, const Bytes& track)
{
    file.insert (file.end(), { 'M', 'T', 'r', 'k' });
    appendBigEndian (file, static_cast<uint32_t> (track.size()), 4);
    file.insert (file.end(), track.begin(), track.end());
}

Bytes shapedFile (Shape shape, size_t atLeast)
{
    const Bytes endOfTrack { 0x00, 0xFF, 0x2F, 0x00 };

    if (shape == Shape::manyTracks || shape == Shape::manyTracksHalfLeftOut)
    {
        // Each track one note of an eighth, its start spread over 32 bars: a
        // track for every 20 bytes.
        const size_t tracks = atLeast / 20;
        Bytes file = withHeader (1, static_cast<int> (std::min<size_t> (tracks, 0xFFFF)), 96);
        for (size_t t = 0; t < tracks; ++t)
        {
            Bytes track;
            appendVarLen (track, static_cast<uint32_t> ((t * 48) % (32 * 4 * 96)));
            const auto key = static_cast<uint8_t> (36 + t % 48);
            const auto channel = static_cast<uint8_t> (t % 16);
            track.insert (track.end(), { static_cast<uint8_t> (0x90 | channel), key, 90, 0x30, key, 0 });
            track.insert (track.end(), endOfTrack.begin(), endOfTrack.end());
            appendTrack (file, track);
        }
        return file;
    }

    Bytes track;
    if (shape == Shape::notesAtOneInstant)
    {
        // Running status: 3 bytes an event, so about atLeast / 6 of each.
        const size_t notes = atLeast / 6;
        track.insert (track.end(), { 0x00, 0x90, 0x3C, 0x40 });
        for (size_t i = 1; i < notes; ++i)
            track.insert (track.end(), { 0x00, static_cast<uint8_t> (i % 128), 0x40 });
        track.insert (track.end(), { 0x01, 0x3C, 0x00 });
        for (size_t i = 1; i < notes; ++i)
            track.insert (track.end(), { 0x00, static_cast<uint8_t> (i % 128), 0x00 });
    }
    else if (shape == Shape::tempoMapAndChanges)
    {
        for (size_t i = 0; track.size() < atLeast; ++i)
        {
            const auto tempo = static_cast<uint32_t> (400000 + (i % 1000) * 100);
            track.insert (track.end(), { 0x01, 0xFF, 0x51, 0x03 });
            appendBigEndian (track, tempo, 3);
            track.insert (track.end(), { 0x00, 0xF7, 0x00 });
        }
    }
    else
    {
        // 2048 notes held from the start, a left-out F7 event for each further
        // byte up to atLeast, then one short note a bar: the notes ended at a
        // cut take 6 KB, so --cut-to-fit backs about 2000 bars.
        for (int channel = 0; channel < 16; ++channel)
            for (int key = 0; key < 128; ++key)
                track.insert (track.end(), { 0x00, static_cast<uint8_t> (0x90 | channel), static_cast<uint8_t> (key), 0x40 });
        while (track.size() < atLeast)
            track.insert (track.end(), { 0x00, 0xF7, 0x00 });
        for (int bar = 0; bar < 4000; ++bar)
            track.insert (track.end(), { 0x81, 0x40, 0xC0, static_cast<uint8_t> (bar % 128) });   // 192 ticks: a bar of 4/4 at 48
    }

    track.insert (track.end(), endOfTrack.begin(), endOfTrack.end());
    Bytes file = withHeader (0, 1, 48);
    appendTrack (file, track);
    return file;
}

void BM_PrepareShape (benchmark::State& state, Shape shape)
{
    static std::map<std::pair<Shape, int64_t>, Bytes> files;
    auto& file = files[{ shape, state.range (0) }];
    if (file.empty())
        file = shapedFile (shape, static_cast<size_t> (state.range (0)));

    PrepareOptions options;
    options.cutToFit = shape == Shape::cutToFitManyBars;
    if (shape == Shape::manyTracksHalfLeftOut)
        for (int track = 2; track <= static_cast<int> (state.range (0) / 20); track += 2)
            options.leaveOutTracks.push_back (track);
    timePrepare (state, file, options);
}

BENCHMARK (BM_Prepare)->ArgName ("bytes")->Arg (24 * 1024)->Arg (1024 * 1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_JuceMidiFileReadFrom)->ArgName ("bytes")->Arg (24 * 1024)->Arg (1024 * 1024)->Unit (benchmark::kMicrosecond);

constexpr int64_t oneMegabyte = 1024 * 1024;
BENCHMARK_CAPTURE (BM_PrepareShape, notes_at_one_instant, Shape::notesAtOneInstant)
    ->ArgName ("bytes")->Arg (oneMegabyte)->Arg (8 * oneMegabyte)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PrepareShape, tempo_map_and_changes, Shape::tempoMapAndChanges)
    ->ArgName ("bytes")->Arg (oneMegabyte)->Arg (8 * oneMegabyte)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PrepareShape, many_tracks, Shape::manyTracks)
    ->ArgName ("bytes")->Arg (oneMegabyte)->Arg (8 * oneMegabyte)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PrepareShape, many_tracks_half_left_out, Shape::manyTracksHalfLeftOut)
    ->ArgName ("bytes")->Arg (oneMegabyte)->Arg (8 * oneMegabyte)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PrepareShape, cut_to_fit_many_bars, Shape::cutToFitManyBars)
    ->ArgName ("bytes")->Arg (oneMegabyte)->Arg (8 * oneMegabyte)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

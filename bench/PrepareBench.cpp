// SPDX-License-Identifier: GPL-3.0-or-later
// prepare of a format-1 file as a DAW writes it (8 tracks, division 480, every
// event with its own status byte) of about 24 KB and of about 1 MB, against the
// framework's MIDI file parser reading the same bytes.
#include "song/SongPreparer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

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

void BM_Prepare (benchmark::State& state)
{
    const auto& file = fileOf (state.range (0));
    Preparation p;

    for (auto _ : state)
    {
        p = prepareSong (file.data(), file.size());
        benchmark::DoNotOptimize (p.file.data());
        benchmark::ClobberMemory();
    }

    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (file.size()));
    state.counters["file_bytes"] = static_cast<double> (file.size());
    state.counters["events_in"] = p.eventsIn;
    state.counters["song_bytes"] = static_cast<double> (p.file.size());
    state.SetLabel (p.succeeded() ? "fits" : p.outcome == Preparation::tooLarge ? "too large for the unit" : p.problem);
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

BENCHMARK (BM_Prepare)->ArgName ("bytes")->Arg (24 * 1024)->Arg (1024 * 1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_JuceMidiFileReadFrom)->ArgName ("bytes")->Arg (24 * 1024)->Arg (1024 * 1024)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();

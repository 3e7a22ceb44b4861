// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongMap.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tunewright::song
{

// Seconds are truncated to whole seconds before the split, so 75.9 s shows as "1:15"; minutes are
// not wrapped into hours.
std::string describePosition (const SongPosition& position)
{
    const auto total = int64_t (position.seconds);
    char text[96];
    std::snprintf (text, sizeof (text), "bar %lld, beat %lld (%lld:%02lld)", (long long) position.bar,
                   (long long) position.beat, (long long) (total / 60), (long long) (total % 60));
    return text;
}

// Whole-song changes get no place at all; the track prefix appears only for a track above 0.
std::string placeOf (const PrepareChange& change)
{
    if (change.wholeSong)
        return {};
    return (change.track > 0 ? "track " + std::to_string (change.track) + ", " : std::string())
           + describePosition (change.at) + ": ";
}

namespace prep
{

// The new signature's bar count is the previous signature's count plus the bars begun since it,
// rounded up. Example: division 96 in 4/4 gives a 384-tick bar (24576 in scaled units), so a
// signature at tick 400 gets (25600 + 24575) / 24576 = 2 bars before it. Signatures must arrive in
// tick order for signatureAt's binary search.
void SongMap::addTimeSignature (int64_t tick, int numerator, int denominatorPower)
{
    const Signature last = signatureAt (tick);
    const int64_t barLength = beatLength (last.power) * last.numerator;

    // A signature in the middle of a bar starts a new one.
    const int64_t bars = last.barsBefore + ((tick - last.tick) * scale + barLength - 1) / barLength;

    // Kept as sane as a sequencer would show them, so a broken value cannot stall the count.
    signatures.push_back ({ tick, std::clamp (numerator, 1, 255), std::clamp (denominatorPower, 0, 6), bars });
}

// Before the first tempo the song runs at 500000 µs a quarter, so that span is tick × 500000. A
// tempo of 0 is stored as 1.
void SongMap::addTempo (int64_t tick, uint32_t microsecondsPerQuarter)
{
    // Ticks times microseconds, a whole number a double holds exactly for any real song.
    const double before = tempos.empty() ? double (tick) * 500000
                                         : tempos.back().tickMicrosecondsBefore
                                               + double (tick - tempos.back().tick) * tempos.back().microseconds;
    tempos.push_back ({ tick, microsecondsPerQuarter == 0 ? 1u : microsecondsPerQuarter, before });
}

// upper_bound finds the first signature after tick, so the one before it is in force.
SongMap::Signature SongMap::signatureAt (int64_t tick) const
{
    const auto after = std::upper_bound (signatures.begin(), signatures.end(), tick,
                                         [] (int64_t t, const Signature& s) { return t < s.tick; });
    return after == signatures.begin() ? Signature { 0, 4, 2, 0 } : *std::prev (after);
}

// Whole bars are counted down from the signature, and the bar start is rounded up to a whole tick,
// so it is never before the true boundary. Example: division 96, 4/4, tick 500 gives 1 bar, so
// tick 384.
int64_t SongMap::barStart (int64_t tick) const
{
    const Signature s = signatureAt (tick);
    const int64_t barLength = beatLength (s.power) * s.numerator;
    const int64_t bars = (tick - s.tick) * scale / barLength;
    return s.tick + (bars * barLength + scale - 1) / scale;
}

// Searching with bar - 1 against barsBefore picks the signature whose counted bars come at or
// before the wanted bar.
int64_t SongMap::startOfBar (int64_t bar) const
{
    // The last signature that the bar starts at or after.
    const auto after = std::upper_bound (signatures.begin(), signatures.end(), bar - 1,
                                         [] (int64_t bars, const Signature& s) { return bars < s.barsBefore; });
    const Signature s = after == signatures.begin() ? Signature { 0, 4, 2, 0 } : *std::prev (after);
    const int64_t barLength = beatLength (s.power) * s.numerator;
    return s.tick + ((bar - 1 - s.barsBefore) * barLength + scale - 1) / scale;
}

SongPosition SongMap::at (int64_t tick) const
{
    SongPosition p;

    const Signature s = signatureAt (tick);
    const int64_t barLength = beatLength (s.power) * s.numerator;
    // Offset from the signature in scaled units; bar and beat come from its quotient and
    // remainder.
    const int64_t into = (tick - s.tick) * scale;
    p.bar = s.barsBefore + into / barLength + 1;
    p.beat = (into % barLength) / beatLength (s.power) + 1;

    const auto after = std::upper_bound (tempos.begin(), tempos.end(), tick,
                                         [] (int64_t t, const Tempo& tempo) { return t < tempo.tick; });
    double tickMicroseconds = 0;
    if (after == tempos.begin())
        tickMicroseconds = double (tick) * 500000;
    else
        tickMicroseconds = std::prev (after)->tickMicrosecondsBefore
                           + double (tick - std::prev (after)->tick) * std::prev (after)->microseconds;
    // Example: division 96, tick 192, no tempo: 192 × 500000 / 96 / 1e6 = 1.0 s.
    p.seconds = tickMicroseconds / division / 1e6;
    return p;
}

} // namespace prep
} // namespace tunewright::song

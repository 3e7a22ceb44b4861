// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongPreparer.h"

#include <cstdint>
#include <vector>

namespace tunewright::song::prep
{

// Bars and beats from the song's time signatures, seconds from its tempo map.
// Signatures and tempos are added in song order; each keeps the bars and the
// time before it, so a position takes a binary search, however long the map.
class SongMap
{
public:
    explicit SongMap (int d) : division (d) {}

    void addTimeSignature (int64_t tick, int numerator, int denominatorPower);
    void addTempo (int64_t tick, uint32_t microsecondsPerQuarter);

    // The first tick of the bar that holds tick.
    int64_t barStart (int64_t tick) const;

    // The first tick of bar (1-based), as at() counts bars.
    int64_t startOfBar (int64_t bar) const;

    SongPosition at (int64_t tick) const;

private:
    // Bar and beat lengths in units of 1/64 tick, so every one is a whole number.
    static constexpr int64_t scale = 64;

    struct Signature
    {
        int64_t tick;
        int numerator, power;
        int64_t barsBefore;             // whole or begun bars from the start to it
    };
    struct Tempo
    {
        int64_t tick;
        uint32_t microseconds;
        double tickMicrosecondsBefore;  // ticks times microseconds a quarter, from the start to it
    };

    // The signature in force at tick: the last one at or before it; the 4/4 of the start before any.
    Signature signatureAt (int64_t tick) const;
    int64_t beatLength (int power) const { return int64_t (division) * 4 * scale >> power; }

    int division;
    std::vector<Signature> signatures;     // in song order
    std::vector<Tempo> tempos;
};

} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongPreparer.h"

#include <cstdint>
#include <vector>

namespace tunewright::song::prep
{

// Bars and beats from the song's time signatures, seconds from its tempo map.
// Signatures and tempos are added in song order.
class SongMap
{
public:
    explicit SongMap (int d) : division (d) {}

    void addTimeSignature (int64_t tick, int numerator, int denominatorPower);
    void addTempo (int64_t tick, uint32_t microsecondsPerQuarter);

    // The first tick of the bar that holds tick.
    int64_t barStart (int64_t tick) const;

    SongPosition at (int64_t tick) const;

private:
    // Bar and beat lengths in units of 1/64 tick, so every one is a whole number.
    static constexpr int64_t scale = 64;

    struct Signature
    {
        int64_t tick;
        int numerator, power;
    };
    struct Tempo
    {
        int64_t tick;
        uint32_t microseconds;
    };

    int division;
    std::vector<Signature> signatures;     // in song order
    std::vector<Tempo> tempos;
};

} // namespace tunewright::song::prep

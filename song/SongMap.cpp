// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongMap.h"

#include <algorithm>
#include <cstdio>

namespace tunewright::song
{

std::string describePosition (const SongPosition& position)
{
    const auto total = int64_t (position.seconds);
    char text[96];
    std::snprintf (text, sizeof (text), "bar %lld, beat %lld (%lld:%02lld)", (long long) position.bar,
                   (long long) position.beat, (long long) (total / 60), (long long) (total % 60));
    return text;
}

namespace prep
{

void SongMap::addTimeSignature (int64_t tick, int numerator, int denominatorPower)
{
    // Kept as sane as a sequencer would show them, so a broken value cannot stall the count.
    signatures.push_back ({ tick, std::clamp (numerator, 1, 255), std::clamp (denominatorPower, 0, 6) });
}

void SongMap::addTempo (int64_t tick, uint32_t microsecondsPerQuarter)
{
    tempos.push_back ({ tick, microsecondsPerQuarter == 0 ? 1u : microsecondsPerQuarter });
}

int64_t SongMap::barStart (int64_t tick) const
{
    int64_t from = 0;
    int numerator = 4, power = 2;

    for (const auto& s : signatures)
    {
        if (s.tick > tick)
            break;
        from = s.tick;
        numerator = s.numerator;
        power = s.power;
    }

    const int64_t barLength = (int64_t (division) * 4 * scale >> power) * numerator;
    const int64_t bars = (tick - from) * scale / barLength;
    return from + (bars * barLength + scale - 1) / scale;
}

SongPosition SongMap::at (int64_t tick) const
{
    SongPosition p;

    int64_t bar = 0, from = 0;
    int numerator = 4, power = 2;

    const auto beatLength = [&] { return int64_t (division) * 4 * scale >> power; };

    for (const auto& s : signatures)
    {
        if (s.tick > tick)
            break;
        const int64_t barLength = beatLength() * numerator;
        // A signature in the middle of a bar starts a new one.
        bar += ((s.tick - from) * scale + barLength - 1) / barLength;
        from = s.tick;
        numerator = s.numerator;
        power = s.power;
    }

    const int64_t barLength = beatLength() * numerator;
    const int64_t into = (tick - from) * scale;
    p.bar = bar + into / barLength + 1;
    p.beat = (into % barLength) / beatLength() + 1;

    // Ticks times microseconds, a whole number a double holds exactly for any real song.
    double tickMicroseconds = 0;
    int64_t last = 0;
    uint32_t tempo = 500000;
    for (const auto& t : tempos)
    {
        if (t.tick > tick)
            break;
        tickMicroseconds += double (t.tick - last) * tempo;
        last = t.tick;
        tempo = t.microseconds;
    }
    tickMicroseconds += double (tick - last) * tempo;
    p.seconds = tickMicroseconds / division / 1e6;
    return p;
}

} // namespace prep
} // namespace tunewright::song

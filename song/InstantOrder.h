// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SourceEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunewright::song::prep
{

// Within one instant, a note-off that ends a note sounding from before moves
// ahead of the note-ons of the same key and channel there (typically another
// track's), so the new note is not cut at once and the old one is not left
// hanging. Anything else keeps the order of the tracks, and each track its own.
// Instants come in song order; each takes time in proportion to its events.
class NoteOrder
{
public:
    // Orders out[begin, end), the events of one instant in track order.
    void orderInstant (std::vector<const Event*>& out, std::size_t begin);

private:
    void count (const Event& e);

    static constexpr uint32_t none = 0xFFFFFFFF;

    std::array<int, 16 * 128> sounding {}, before {};
    std::array<uint32_t, 16 * 128> firstOn {};     // in the instant, the first note-on of each key so far
    std::array<uint32_t, 16 * 128> stamp {};
    uint32_t generation = 0;

    // For one instant, by place in it: the note-offs that move ahead of the
    // note-on there, as a list in their own order, and whether an event moved.
    std::vector<const Event*> group;
    std::vector<uint32_t> movedFirst, movedLast, movedNext;
    std::vector<bool> moved;
};

// Sorts the events of all tracks by time, keeping track order and each
// track's own order at every instant, and gives the order they are written in.
std::vector<const Event*> arrange (std::vector<Event>& events);

} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstantOrder.h"

#include <algorithm>

namespace tunewright::song::prep
{

void NoteOrder::orderInstant (std::vector<const Event*>& out, std::size_t begin)
{
    const std::size_t n = out.size() - begin;
    if (n == 1)
    {
        count (*out.back());
        return;
    }

    ++generation;
    group.assign (out.begin() + long (begin), out.end());
    movedFirst.assign (n, none);
    movedLast.assign (n, none);
    movedNext.assign (n, none);
    moved.assign (n, false);

    // A note-off that ends a note sounding from before goes right ahead of the
    // first note-on of its key at this instant, after the note-offs that went
    // there before it; one that comes before any such note-on stays in place.
    for (uint32_t i = 0; i < uint32_t (n); ++i)
    {
        const Event* e = group[i];
        const bool channelNote = e->status >= 0x80 && e->status < 0xA0;
        const auto key = size_t (channelNote ? e->key() : 0);

        if (channelNote && stamp[key] != generation)
        {
            stamp[key] = generation;
            before[key] = sounding[key];
            firstOn[key] = none;
        }

        if (channelNote && e->isNoteOff() && before[key] > 0)
        {
            --before[key];
            if (const uint32_t on = firstOn[key]; on != none)
            {
                moved[i] = true;
                (movedFirst[on] == none ? movedFirst[on] : movedNext[movedLast[on]]) = i;
                movedLast[on] = i;
            }
        }
        else if (e->isNoteOn() && firstOn[key] == none)
        {
            firstOn[key] = i;
        }

        count (*e);
    }

    out.resize (begin);
    for (uint32_t i = 0; i < uint32_t (n); ++i)
    {
        if (moved[i])
            continue;
        for (uint32_t m = movedFirst[i]; m != none; m = movedNext[m])
            out.push_back (group[m]);
        out.push_back (group[i]);
    }
}

void NoteOrder::count (const Event& e)
{
    if (e.isNoteOn())
        ++sounding[size_t (e.key())];
    else if (e.isNoteOff() && sounding[size_t (e.key())] > 0)
        --sounding[size_t (e.key())];
}

std::vector<const Event*> arrange (std::vector<Event>& events)
{
    // Track order, then each track's own order, at every instant.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });

    std::vector<const Event*> order;
    order.reserve (events.size());
    NoteOrder noteOrder;

    for (std::size_t i = 0; i < events.size();)
    {
        const std::size_t begin = order.size();
        std::size_t j = i;
        for (; j < events.size() && events[j].tick == events[i].tick; ++j)
            order.push_back (&events[j]);
        noteOrder.orderInstant (order, begin);
        i = j;
    }

    return order;
}

} // namespace tunewright::song::prep

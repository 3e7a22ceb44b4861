// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstantOrder.h"

#include <algorithm>

namespace tunewright::song::prep
{

void NoteOrder::orderInstant (std::vector<const Event*>& out, std::size_t begin)
{
    if (out.size() - begin == 1)
    {
        count (*out.back());
        return;
    }

    ++generation;
    std::vector<const Event*> group (out.begin() + long (begin), out.end());
    out.resize (begin);

    for (const Event* e : group)
    {
        const bool channelNote = e->status >= 0x80 && e->status < 0xA0;
        const int key = channelNote ? e->key() : 0;

        if (channelNote && stamp[size_t (key)] != generation)
        {
            stamp[size_t (key)] = generation;
            before[size_t (key)] = sounding[size_t (key)];
        }

        auto at = out.end();
        if (channelNote && e->isNoteOff() && before[size_t (key)] > 0)
        {
            --before[size_t (key)];
            at = std::find_if (out.begin() + long (begin), out.end(),
                               [key] (const Event* o) { return o->isNoteOn() && o->key() == key; });
        }
        out.insert (at, e);
        count (*e);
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

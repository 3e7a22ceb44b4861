// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongBudget.h"

#include <algorithm>

namespace tunewright::song::prep
{
namespace
{
// One event the song holds, or would hold were it not left out, as the writer writes it.
struct Item
{
    int64_t tick;       // the unit's
    uint8_t status;
    bool channel;
    uint32_t body;      // PreparedWriter::bodyBytes
};

// What an event leaves the next one: its time and the running status.
struct Link
{
    int64_t tick = 0;
    uint8_t running = 0;
};

Link linkOf (const Item& x) { return { x.tick, x.channel ? x.status : uint8_t (0) }; }

int64_t bytesAfter (const Item& x, const Link& before)
{
    const int status = x.channel && x.status != before.running ? 1 : 0;
    return int64_t (varLenSize (uint64_t (x.tick - before.tick)) + status) + int64_t (x.body);
}

// The events of one part (a track, a channel, the text events) form runs
// in the song: events of it with none of the song's others between them.
// Leaving a run out takes its events' bytes and changes what the event after
// it takes: its delta-time now runs from the event before the run, and its
// status byte may be needed or not. A run is summed as the song's next event
// that is not of it comes, or the song ends: only runs that took an event
// since the song's last one can end at the next, so the pass takes time in
// proportion to the events, however many parts.
//
// A part the options leave out is summed the same way in the song with it
// taken back: its events then stand between the song's own.
struct Part
{
    bool open = false, pending = false;
    Link before, last;      // the song's event before the run; the run's last
    int64_t bytes = 0;
};

class Costing
{
public:
    Costing (int tracks, int64_t songEnd) : parts (size_t (tracks) + 17), end (songEnd) {}

    Part& track (int t) { return parts[size_t (t)]; }
    Part& channel (int c) { return parts[parts.size() - 17 + size_t (c)]; }
    Part& text() { return parts.back(); }

    // x, of the parts given (those whose runs it belongs to), in song order;
    // kept when the song holds it.
    void add (const Item& x, Part* const* of, int count, bool kept)
    {
        if (kept)
        {
            for (Part* part : pending)
            {
                part->pending = false;
                if (std::find (of, of + count, part) == of + count)
                {
                    part->bytes += bytesAfter (x, part->last) - bytesAfter (x, part->before);
                    part->open = false;
                }
            }
            pending.clear();
        }

        for (int i = 0; i < count; ++i)
        {
            Part& part = *of[i];
            if (! part.open)
            {
                part.open = true;
                part.before = part.last = songLast;
            }
            part.bytes += bytesAfter (x, part.last);
            part.last = linkOf (x);
            if (! part.pending)
            {
                part.pending = true;
                pending.push_back (&part);
            }
        }

        if (kept)
            songLast = linkOf (x);
    }

    // Runs still open go on to the end: the end of track's delta-time changes.
    void finish()
    {
        for (Part* part : pending)
            part->bytes += varLenSize (uint64_t (end - part->last.tick))
                           - varLenSize (uint64_t (end - part->before.tick));
        pending.clear();
    }

    std::vector<Part> parts;

private:
    int64_t end;
    Link songLast;                  // the song's last event so far
    std::vector<Part*> pending;     // runs that took an event since it
};
} // namespace

PartCosts partCosts (const PreparedWriter& writer, int tracks, std::size_t songBytes)
{
    Costing costing (tracks, writer.deviceTick (writer.songEndTick()));

    for (const Event* p : writer.events())
    {
        const Event& e = *p;
        const uint32_t body = writer.bodyBytes (e);
        if (body == 0)
            continue;

        const Item x { writer.deviceTick (e.tick), e.status, e.status < 0xF0, body };
        const unsigned by = writer.leftOutBy (e);

        // A part's event counts when the song holds it, or when that part's
        // choice alone leaves it out.
        Part* of[3];
        int count = 0;
        const auto member = [&] (Part& part, unsigned choice) {
            if (by == 0 || by == choice)
                of[count++] = &part;
        };
        if (! PreparedWriter::timesTheSong (e))
            member (costing.track (e.track), PreparedWriter::byTrack);
        if (x.channel)
            member (costing.channel (e.status & 0x0F), PreparedWriter::byChannel);
        if (e.status == 0xFF && isTextType (e.type))
            member (costing.text(), PreparedWriter::byText);

        costing.add (x, of, count, by == 0);
    }
    costing.finish();

    PartCosts costs;
    for (int t = 0; t < tracks; ++t)
        costs.tracks.push_back (costing.track (t).bytes);
    for (int c = 0; c < 16; ++c)
        costs.channels[size_t (c)] = costing.channel (c).bytes;
    costs.text = costing.text().bytes;

    // What the song spends on the rest, event by event.
    std::size_t before = songHeaderSize;
    int64_t channelsAndText = 0;
    for (const auto& w : writer.ends())
    {
        const Event& e = *w.event;
        if (e.status < 0xF0 || (e.status == 0xFF && isTextType (e.type)))
            channelsAndText += int64_t (w.end - before);
        before = w.end;
    }
    costs.other = int64_t (songBytes) - channelsAndText;
    return costs;
}

std::vector<BytesAt> timeline (const PreparedWriter& writer, const SongMap& map, std::size_t songBytes)
{
    const int64_t endTick = writer.songEndTick();
    const int64_t bars = map.at (endTick).bar;
    const int64_t every = (bars + Preparation::maxTimelinePoints - 1) / Preparation::maxTimelinePoints;

    std::vector<BytesAt> points;
    const auto& ends = writer.ends();
    std::size_t next = 0;
    int64_t bytes = songHeaderSize;
    int64_t lastTick = 0;

    for (int64_t bar = 1; bar <= bars; bar += every)
    {
        const int64_t tick = map.startOfBar (bar);
        if (tick >= endTick && bar > 1)
            break;
        if (! points.empty() && tick <= lastTick)
            continue;       // bars shorter than a tick
        lastTick = tick;
        for (; next < ends.size() && ends[next].event->tick < tick; ++next)
            bytes = int64_t (ends[next].end);
        points.push_back ({ map.at (tick), bytes });
    }

    points.push_back ({ map.at (endTick), int64_t (songBytes) });
    return points;
}

} // namespace tunewright::song::prep

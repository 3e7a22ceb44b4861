// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongFit.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace tunewright::song::prep
{

bool fitSong (PreparedWriter& writer, const SongMap& map, int64_t endTick, const PrepareOptions& options,
              Preparation& result)
{
    std::vector<uint8_t>& file = result.file;
    const auto& ends = writer.ends();

    if (file.size() <= std::size_t (maxSongContent))
        return true;

    result.outcome = Preparation::tooLarge;
    result.runsOut = true;
    result.bytesOver = int (std::min<std::size_t> (file.size() - std::size_t (maxSongContent), 0x7FFFFFFF));

    const auto firstLeftOver = std::find_if (ends.begin(), ends.end(), [] (const auto& written) {
        return written.end + endOfTrackBytes > std::size_t (maxSongContent);
    });
    result.lastEventFits = firstLeftOver == ends.end();
    const int64_t fitsUntil = result.lastEventFits ? endTick : firstLeftOver->event->tick;
    result.fitsUntil = map.at (fitsUntil);
    result.problem = "the song is " + std::to_string (file.size()) + " bytes, " + std::to_string (result.bytesOver)
                     + " over the " + std::to_string (maxSongContent) + " the unit keeps";

    if (! options.cutToFit)
        return false;

    // Back a bar at a time from the bar where it stops fitting: the notes
    // ended at the cut take bytes too.
    // Each step leaves out at least the last event kept, however short a bar is.
    // The bars are few (what fits is at most 16383 bytes), but a rewrite of
    // the song for each would read every event left out before them again:
    // the size at each is worked out in one pass, and only the cut is written.
    std::vector<int64_t> cuts;
    for (int64_t cut = map.barStart (fitsUntil); cut > 0;)
    {
        cuts.push_back (cut);
        const auto kept = std::lower_bound (ends.begin(), ends.end(), cut, [] (const auto& written, int64_t tick) {
            return written.event->tick < tick;
        });
        cut = kept == ends.begin() ? 0 : map.barStart (std::prev (kept)->event->tick);
    }

    std::vector<int64_t> ascending (cuts.rbegin(), cuts.rend());
    const auto sizes = writer.sizesIfCut (ascending);
    int64_t cut = 0;
    for (std::size_t i = ascending.size(); i-- > 0;)
    {
        if (sizes[i] <= std::size_t (maxSongContent))
        {
            cut = ascending[i];
            break;
        }
    }

    if (cut <= 0)
    {
        result.noWholeBarFits = true;
        return false;
    }

    if (! writer.write (cut, false))
        return false;
    if (file.size() > std::size_t (maxSongContent))
    {
        result.outcome = Preparation::damaged;
        result.problem = "internal error: the song cut to fit is " + std::to_string (file.size()) + " bytes";
        return false;
    }

    // What was told of the part that is gone no longer matters.
    const auto gone = std::remove_if (result.changes.begin(), result.changes.end(),
                                      [cut] (const PrepareChange& c) { return c.tick >= cut; });
    result.changes.erase (gone, result.changes.end());
    const auto at = map.at (cut);
    result.changes.push_back ({ at, 0, "the song ends here, before bar " + std::to_string (at.bar) + " of "
                                           + std::to_string (map.at (endTick).bar) + " (--cut-to-fit)", cut });
    result.bytesOver = 0;
    result.problem.clear();
    return true;
}

} // namespace tunewright::song::prep

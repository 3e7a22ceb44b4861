// SPDX-License-Identifier: GPL-3.0-or-later
#include "SongFit.h"

#include <algorithm>
#include <limits>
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
    result.bytesOver = int (std::min<std::size_t> (file.size() - std::size_t (maxSongContent), 0x7FFFFFFF));

    const auto firstLeftOver = std::find_if (ends.begin(), ends.end(), [] (const auto& written) {
        return written.first + endOfTrackBytes > std::size_t (maxSongContent);
    });
    result.lastEventFits = firstLeftOver == ends.end();
    const int64_t fitsUntil = result.lastEventFits ? endTick : firstLeftOver->second;
    result.fitsUntil = map.at (fitsUntil);
    result.problem = "the song is " + std::to_string (file.size()) + " bytes, " + std::to_string (result.bytesOver)
                     + " over the " + std::to_string (maxSongContent) + " the unit keeps";

    if (! options.cutToFit)
        return false;

    // Back a bar at a time from the bar where it stops fitting: the notes
    // ended at the cut take bytes too.
    // Each step leaves out at least the last event kept, however short a bar is.
    constexpr int64_t wholeSong = std::numeric_limits<int64_t>::max();
    int64_t cut = map.barStart (fitsUntil);
    while (cut > 0)
    {
        if (! writer.write (cut, false))
            return false;
        if (file.size() <= std::size_t (maxSongContent))
            break;
        cut = ends.empty() ? 0 : map.barStart (ends.back().second);
    }

    if (cut <= 0)
    {
        writer.write (wholeSong, false);
        result.noWholeBarFits = true;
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

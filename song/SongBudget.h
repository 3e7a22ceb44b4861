// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PreparedWriter.h"
#include "SongMap.h"
#include "SongPreparer.h"

namespace tunewright::song::prep
{

// What each track, channel and the text events take in the song the last
// write of the whole song wrote (see PartCosts), worked out in one pass over
// its events, however many tracks: not by writing the song once for each.
PartCosts partCosts (const PreparedWriter& writer, int tracks, std::size_t songBytes);

// The song's size at the start of its bars and at its end, from the last
// write of the whole song.
std::vector<BytesAt> timeline (const PreparedWriter& writer, const SongMap& map, std::size_t songBytes);

} // namespace tunewright::song::prep

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PreparedWriter.h"
#include "SongMap.h"
#include "SongPreparer.h"

#include <cstdint>

namespace tunewright::song::prep
{

// Holds the written song to the unit's limit: when it is over, says by how
// much and up to where it fits, and with PrepareOptions::cutToFit ends it at
// the last whole bar that fits. True when result.file now holds a song that
// fits; false when the result is final (tooLarge, or a failed rewrite).
bool fitSong (PreparedWriter& writer, const SongMap& map, int64_t endTick, const PrepareOptions& options,
              Preparation& result);

} // namespace tunewright::song::prep

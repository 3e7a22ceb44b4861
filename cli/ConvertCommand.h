// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace tunewright::cli
{

struct ConvertOptions
{
    std::string input;                          // "-": standard input
    std::optional<std::string> songImage, packets;// "-": standard output
    bool prepare = false;
};

// convert FILE [--song-image OUT] [--packets OUT] [--prepare]
// Loads FILE with the program's own load steps. The last line on `out` is the
// text the status box would show.
int runConvert (const ConvertOptions& options, std::ostream& out, std::ostream& err);

} // namespace tunewright::cli

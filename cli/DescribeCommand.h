// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tunewright::cli
{

// describe HEX...: one MIDI message as hex bytes, either as separate arguments
// ("90 3C 64") or one string ("903C64"). The first line is the status box's
// description; for the unit's own messages a second one names the message
// and what it carries (with `verbose`, any message gets that line). Bad hex
// and more than one message are usage errors.
int runDescribe (const std::vector<std::string>& words, bool verbose, std::ostream& out, std::ostream& err);

// The second line: "DeviceStatus 6: CheckSum Error!", "DataPacket 40 of 256", ...;
// empty for a message that is not the unit's, unless `verbose`.
std::string nameMessage (const std::vector<unsigned char>& bytes, bool verbose);

} // namespace tunewright::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>

namespace tunewright::cli
{

// install's progress on standard error: on a terminal a bar redrawn in place,
// as wide as the terminal allows, with the time left; otherwise a line at the
// start and at each quarter. Message thread.
class ProgressDisplay
{
public:
    // columns: the terminal's width, 0 when unknown (80 is used).
    ProgressDisplay (std::ostream& err, bool terminal, int columns);

    void start();                   // the time the rate is measured from
    void show (int sent, bool force);// packets sent so far; a terminal is redrawn at most every 100 ms unless forced
    void endLine();                 // before anything else is printed
    bool onTerminal() const noexcept { return terminal; }

    // The width of the terminal standard error is, or 0.
    static int standardErrorColumns();

private:
    std::ostream& err;
    const bool terminal;
    const int columns;
    double started = 0, lastDrawn = 0;
    int lastReported = -1;
    bool barShown = false;
};

} // namespace tunewright::cli

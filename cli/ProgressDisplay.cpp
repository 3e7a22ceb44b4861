// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressDisplay.h"

#include "device/DeviceMessages.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <sys/ioctl.h>
 #include <unistd.h>
#endif

namespace tunewright::cli
{

// A width of zero or below, meaning unknown, falls back to 80 columns.
ProgressDisplay::ProgressDisplay (std::ostream& e, bool onTerminal, int width)
    : err (e), terminal (onTerminal), columns (width > 0 ? width : 80)
{
}

// On Windows this reads the visible window's width, not the buffer's. It returns 0 when standard
// error is no console or terminal.
int ProgressDisplay::standardErrorColumns()
{
   #ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (GetConsoleScreenBufferInfo (GetStdHandle (STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
   #else
    winsize size {};
    if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_col;
   #endif
    return 0;
}

void ProgressDisplay::start()
{
    started = juce::Time::getMillisecondCounterHiRes();
}

void ProgressDisplay::show (int sent, bool force)
{
    constexpr int total = device::packetCount;
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const double rate = elapsed > 0 ? sent / elapsed : 0;
    // Integer division truncates, so 100 % appears only when every packet is sent.
    const int percent = sent * 100 / total;

    if (! terminal)
    {
        // Off a terminal, a line is printed at 0 and at each multiple of a quarter of the total.
        // lastReported keeps a repeated count from printing twice.
        if (sent == lastReported || (sent != 0 && sent % (total / 4) != 0))
            return;

        char figures[96];
        std::snprintf (figures, sizeof (figures), "packets %3d/%d %3d%%  %5.1f s  %5.1f packets/s", sent, total,
                       percent, elapsed, rate);
        err << figures << '\n' << std::flush;
        lastReported = sent;
        return;
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Redraws are throttled to one every 100 ms unless forced, as for the final count.
    if (! force && now - lastDrawn < 100)
        return;
    lastDrawn = now;

    // "?" stands until a rate is known. The estimate is capped at 9999.9 s so the field keeps its
    // width.
    char left[32] = "    ? s left";
    if (sent >= total)
        std::snprintf (left, sizeof (left), "%5.1f s left", 0.0);
    else if (rate > 0)
        std::snprintf (left, sizeof (left), "%5.1f s left", std::min ((total - sent) / rate, 9999.9));

    // The widest figures that leave the bar 10 characters, then shorter ones;
    // one column stays free, so no terminal wraps the line.
    char figures[128];
    const int usable = columns - 1;
    std::snprintf (figures, sizeof (figures), "packets %3d/%d %3d%%  %5.1f s  %5.1f packets/s  %s", sent, total,
                   percent, elapsed, rate, left);
    // The 13 is a 10-character bar plus "[", "]" and a space; the next test keeps 5 for the bar.
    // With 80 columns, 79 are usable, so the full text stays only if it is at most 66 characters.
    if (int (std::string (figures).size()) + 13 > usable)
        std::snprintf (figures, sizeof (figures), "%3d/%d %3d%% %s", sent, total, percent, left);
    if (int (std::string (figures).size()) + 8 > usable)
        std::snprintf (figures, sizeof (figures), "%3d%%", percent);

    // The bar takes whatever the figures and its three bracket characters leave, at least 1
    // character, and is filled in proportion to sent over total.
    const int width = std::max (1, usable - int (std::string (figures).size()) - 3);
    const int filled = sent * width / total;
    // "\r" returns to the line's start, so each draw overwrites the last one without a newline.
    err << "\r[" << std::string (size_t (filled), '#') << std::string (size_t (width - filled), '.') << "] " << figures
        << std::flush;
    barShown = true;
}

void ProgressDisplay::endLine()
{
    // A newline is written only after a bar was drawn, so output off a terminal gets no blank
    // line.
    if (barShown)
        err << '\n' << std::flush;
    barShown = false;
}

} // namespace tunewright::cli

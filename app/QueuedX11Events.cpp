// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X11 classes are reached through its own headers, which it
// shows only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QueuedX11Events.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace tunewright
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// JUCE 7.0.5 reads X events only when poll() finds the display's socket
// readable. Its other calls to the server on the message thread (a repaint
// looking for its finished shared-memory paints, a pointer query, a sync) also
// read whatever events have come in into Xlib's own queue, where poll()
// cannot see them: a click's release read that way waits, unhandled,
// until the next event arrives, which with the mouse at rest may be minutes
// (a click on "Update" then acts when the mouse next moves). Events left in
// that queue are handed to the framework's own X handler here.
class QueuedX11EventPump : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    QueuedX11EventPump() { startTimer (20); } // a stranded event about 20 ms late, while the thread is free

private:
    void timerCallback() override
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;

        if (display == nullptr)
            return;

        auto& x11 = *juce::X11Symbols::getInstance();
        int queued = 0, connection = -1;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            queued = x11.xEventsQueued (display, QueuedAlready); // reads nothing off the socket
            connection = x11.xConnectionNumber (display);
        }

        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    }
};
} // namespace

void handleQueuedX11Events()
{
    static bool started = false;
    if (! std::exchange (started, true))
        new QueuedX11EventPump(); // deleted with the framework's other shut-down objects
}
#else
void handleQueuedX11Events() {}
#endif
}

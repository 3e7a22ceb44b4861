// SPDX-License-Identifier: GPL-3.0-or-later
#include "WineRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace tunewright
{
#if JUCE_WINDOWS
namespace
{
// JUCE 7.0.5 on Windows holds every repaint until its vertical-blank thread
// fires, but Wine 8's IDXGIOutput::WaitForVBlank returns E_NOTIMPL (WineHQ bug
// 56799), so after the first paint nothing a window shows would change. At the
// display's pace we hand the held repaints to Windows ourselves.
class WineRepaintPump : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    WineRepaintPump() { startTimerHz (60); }

private:
    void timerCallback() override
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();
    }
};

bool runningUnderWine()
{
    // Wine's ntdll exports its version; Microsoft's does not.
    auto* ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}
} // namespace

void flushRepaintsUnderWine()
{
    static bool started = false;
    if (! std::exchange (started, true) && runningUnderWine())
        new WineRepaintPump(); // deleted with the framework's other shut-down objects
}
#else
void flushRepaintsUnderWine() {}
#endif
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "VTZareZuzaApp.h"
#include "tunewright/ProgramInfo.h"

#include "NoDisplay.h"
#include "QueuedX11Events.h"
#include "WineRepaints.h"
#include "midi/MidiPorts.h"

VTZareZuzaApp::VTZareZuzaApp() = default;
VTZareZuzaApp::~VTZareZuzaApp() = default;

// Message thread. The command line is ignored on purpose.
void VTZareZuzaApp::initialise (const juce::String&)
{
    tunewright::flushRepaintsUnderWine();

   #if JUCE_LINUX
    // main() saw the display open, yet JUCE 7.0.5's own connection, a moment
    // later, can still fail (the X server stopping in between): the framework
    // then goes on without a display and dies placing the window.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
        tunewright::tellNoDisplay (program.toRawUTF8());
        setApplicationReturnValue (1);
        quit();
        return;
    }
   #endif

    tunewright::handleQueuedX11Events();
    midiSystem = createMidiSystem();
    mainWindow = std::make_unique<VTZareZuzaAppWindow> (*midiSystem);
    mainWindow->centreWithSize (VTZareZuzaAppWindow::windowWidth, VTZareZuzaAppWindow::windowHeight);
    mainWindow->setVisible (true);

    if (auto* peer = mainWindow->getPeer())
        peer->toFront (true);

    mainWindow->setUsingNativeTitleBar (false);
}

// Message thread, after the loop has ended: the panel's teardown closes the devices.
void VTZareZuzaApp::shutdown()
{
    mainWindow.reset();
    midiSystem.reset();
}

const juce::String VTZareZuzaApp::getApplicationName()    { return tunewright::program::windowTitle; }
const juce::String VTZareZuzaApp::getApplicationVersion() { return tunewright::program::version; }
bool VTZareZuzaApp::moreThanOneInstanceAllowed()          { return true; }
void VTZareZuzaApp::anotherInstanceStarted (const juce::String&) {}

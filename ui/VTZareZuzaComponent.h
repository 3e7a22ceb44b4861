// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "session/TransferSession.h"

#include <cstdint>
#include <memory>

namespace tunewright::midi { class MidiSystem; }

// The main panel: the whole form. It shows a transfer session, which owns the
// devices, the song and the transfer state.
class VTZareZuzaComponent : public juce::Component,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            private tunewright::session::SessionListener
{
public:
    explicit VTZareZuzaComponent (tunewright::midi::MidiSystem& midiSystem);
    ~VTZareZuzaComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;

    // Loads a chosen song file, as "Open SMF" does after its file chooser.
    void loadSourceFile (const juce::File& file);

    // Read access for tests and the demo; the widgets stay owned here.
    juce::TextButton* openButton() const noexcept      { return button_searchfile.get(); }
    juce::ComboBox* destinationList() const noexcept   { return comboBox_destsong.get(); }
    juce::TextButton* updateButton() const noexcept    { return textButton_transmit.get(); }
    juce::ComboBox* midiOutputList() const noexcept    { return comboBox_MidiOutDevice.get(); }
    juce::TextEditor* statusBox() const noexcept       { return statusEditor.get(); }
    juce::ComboBox* midiInputList() const noexcept     { return comboBox_MidiInDevice.get(); }
    juce::TextEditor* fileNameBox() const noexcept     { return fileNameEditor.get(); }
    tunewright::session::TransferSession& getSession() const noexcept { return *session; }
    bool isTransmitting() const noexcept               { return session->getTransferState().transmitting; }
    int32_t getPacketsSent() const noexcept            { return session->getTransferState().packetsSent; }
    const tunewright::song::SongStore& songStore() const noexcept { return session->getSongStore(); }

private:
    void openSourceFile();
    void fillDeviceLists();
    void chooseOutput();
    void chooseInput();

    void statusTextChanged (const juce::String& text) override;
    void updateEnabledChanged (bool enabled) override;
    void songRefusedForSize() override;

    // The destination list's item id as a slot: 0 to 2, or -1 for none.
    int chosenSlot() const;

    std::unique_ptr<tunewright::session::TransferSession> session;

    std::unique_ptr<juce::TextButton> button_searchfile;
    std::unique_ptr<juce::ComboBox> comboBox_destsong;
    std::unique_ptr<juce::TextButton> textButton_transmit;
    std::unique_ptr<juce::ComboBox> comboBox_MidiOutDevice;
    std::unique_ptr<juce::TextEditor> statusEditor;
    std::unique_ptr<juce::ComboBox> comboBox_MidiInDevice;
    std::unique_ptr<juce::TextEditor> fileNameEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VTZareZuzaComponent)
};

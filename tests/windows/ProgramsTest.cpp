// SPDX-License-Identifier: GPL-3.0-or-later
// The built Windows programs as a user meets them: started as processes, their
// windows found, looked at and clicked through the Windows API alone.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>
#include <cmath>
#include <mutex>
#include <thread>

namespace
{
// The main window's title, used both to find windows with FindWindowW and to check the text the
// window shows.
const wchar_t* const title = L"VT9R Tunewright v1.0";

// The executable sits at <build>/tests/windows/<exe>, so three parent steps reach <build>.
juce::File programsDir()
{
    // This test lives in <build>/tests/windows/, the programs in <build>/app/.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("app");
}

// Creating a directory that already exists does no harm, so every call returns a usable folder.
juce::File screenshotDir()
{
    auto dir = juce::File (TUNEWRIGHT_BINARY_DIR).getChildFile ("screenshots");
    dir.createDirectory();
    return dir;
}

// Polls every 20 ms; the condition is checked before the clock, so a condition that already holds
// returns true without sleeping, and false comes only once the deadline has passed with the
// condition still false.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; ! condition();)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// A started program with everything it prints collected by a reader thread.
class Program
{
public:
    // If a window with the same title is already open, the test fails and started stays false, so
    // any test that asserts started stops there.
    explicit Program (const juce::String& exeName)
    {
        // Another copy's window would be taken for ours.
        if (FindWindowW (nullptr, title) != nullptr)
        {
            ADD_FAILURE() << "a window titled VT9R Tunewright v1.0 is already open";
            return;
        }

        const auto exe = programsDir().getChildFile (exeName);
        // started is true only when the executable exists and the process actually started.
        started = exe.existsAsFile() && process.start (exe.getFullPathName());
        if (started)
            reader = std::thread ([this] {
                char c;
                while (process.readProcessOutput (&c, 1) == 1)
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    output += c;
                }
            });
    }

    // Asks the found window to close, waits up to 5 s and kills the process if it is still
    // running; the reader is joined last, after its pipe can no longer deliver data.
    ~Program()
    {
        if (window != nullptr && IsWindow (window))
            PostMessageW (window, WM_CLOSE, 0, 0);
        if (started && ! process.waitForProcessToFinish (5000))
            process.kill();
        if (reader.joinable())
            reader.join();
    }

    std::string printed()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return output;
    }

    // The window once it is shown at its size (it is created before it is placed).
    HWND findWindow()
    {
        // The result of waitFor is ignored: after 15 s the window may be null or not yet laid out,
        // and callers check for null themselves.
        waitFor ([this] {
            window = FindWindowW (nullptr, title);
            RECT r {};
            return window != nullptr && IsWindowVisible (window) && GetClientRect (window, &r) && r.right > 0;
        }, 15000);
        return window;
    }

    // Public so that tests can wait on the process and read its exit code.
    juce::ChildProcess process;
    bool started = false;
    HWND window = nullptr;

private:
    std::thread reader;
    std::mutex mutex;
    std::string output;
};

// What is on the screen inside the window, read back through GDI.
juce::Image capture (HWND window)
{
    RECT r;
    // GetWindowRect gives screen coordinates of the whole window, and the copy is taken from the
    // screen, so anything covering the window is captured too.
    GetWindowRect (window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    juce::Image image (juce::Image::RGB, w, h, true);

    HDC screen = GetDC (nullptr);
    HDC memory = CreateCompatibleDC (screen);
    BITMAPINFO info {};
    // A negative height makes the DIB top-down, so row y of the bits is row y of the image: pixel
    // (x, y) is at index y * w + x, 32 bits each.
    info.bmiHeader = { sizeof (BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* old = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // Makes sure that BitBlt has written the bits before they are read.
    GdiFlush();

    const auto* pixels = static_cast<const uint32_t*> (bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour (0xff000000 | pixels[y * w + x]));

    // The old bitmap is selected back in before the new one is deleted.
    SelectObject (memory, old);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return image;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = screenshotDir().getChildFile (name);
    // FileOutputStream appends to an existing file, so the old screenshot is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The panel's fixed background gradient, as the Linux window test computes it.
juce::Colour gradientAt (float x, float y)
{
    const juce::Point<float> p1 { 144.0f, 176.0f }, p2 { 328.0f, 432.0f };
    const auto d = p2 - p1;
    // t is the point's projection onto the line from p1 to p2, clamped to [0, 1], with d = (184,
    // 256); at (5, 5) the dot product is negative, so t = 0 and the first colour applies.
    const auto t = juce::jlimit (0.0f, 1.0f, ((x - p1.x) * d.x + (y - p1.y) * d.y) / (d.x * d.x + d.y * d.y));
    return juce::Colour (0xff4899d5).interpolatedWith (juce::Colour (0xffb6d0e0), t);
}

bool similar (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is not compared; each colour channel may differ by at most the tolerance.
    return std::abs (a.getRed() - b.getRed()) <= tolerance
        && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// A left click at a point of the panel (the window's client area minus border and title bar).
void clickPanel (HWND window, int x, int y)
{
    // Panel coordinates are shifted by (1, 25) into client coordinates, the same offset that the
    // paint test's pixel lambda uses.
    POINT p { x + 1, y + 25 };
    ClientToScreen (window, &p);
    SetCursorPos (p.x, p.y);
    // The pauses let the cursor move take effect before the click, and let the program react after
    // it.
    juce::Thread::sleep (50);
    INPUT clicks[2] {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput (2, clicks, sizeof (INPUT));
    juce::Thread::sleep (300);
}

void typeText (const juce::String& text)
{
    // Each character is sent as a Unicode key-down and key-up; the text goes to whichever window
    // has focus, and Enter is pressed at the end.
    for (auto c : text)
    {
        INPUT keys[2] {};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wScan = keys[1].ki.wScan = (WORD) c;
        keys[0].ki.dwFlags = KEYEVENTF_UNICODE;
        keys[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput (2, keys, sizeof (INPUT));
    }
    INPUT enter[2] {};
    enter[0].type = enter[1].type = INPUT_KEYBOARD;
    enter[0].ki.wVk = enter[1].ki.wVk = VK_RETURN;
    enter[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput (2, enter, sizeof (INPUT));
}
} // namespace

TEST (WindowsProgram, CarriesItsIconAsResourceWithFourImages)
{
    const auto exe = programsDir().getChildFile ("tunewright.exe");
    // Loaded as data only, so the resources can be read without running any of the executable's
    // code.
    HMODULE module = LoadLibraryExW (exe.getFullPathName().toWideCharPointer(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE (module, nullptr) << exe.getFullPathName();

    HRSRC group = FindResourceW (module, L"IDI_ICON1", MAKEINTRESOURCEW (14) /* RT_GROUP_ICON */);
    ASSERT_NE (group, nullptr);
    const auto* dir = static_cast<const uint8_t*> (LockResource (LoadResource (module, group)));
    // The directory header has a little-endian type at bytes 2–3, where 1 means icon, and the
    // entry count at bytes 4–5.
    ASSERT_EQ (dir[2] | dir[3] << 8, 1) << "an icon group";
    const int count = dir[4] | dir[5] << 8;

    // Each 14-byte entry: width, height (0 means 256), colours, reserved, planes, bits per pixel, ...
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i)
    {
        // Entries follow the 6-byte header: entry 0 at offset 6, entry 1 at offset 20.
        const auto* entry = dir + 6 + 14 * i;
        EXPECT_EQ (entry[0], entry[1]) << "square";
        EXPECT_EQ (entry[6] | entry[7] << 8, 32) << "32 bits per pixel";
        // The width byte; a 256-pixel image would record 0 here, and the expected sizes contain
        // none.
        sizes.push_back (entry[0]);
    }
    std::sort (sizes.begin(), sizes.end());
    // Sorting makes the order of entries irrelevant; exactly these four sizes are required.
    EXPECT_EQ (sizes, (std::vector<int> { 16, 32, 48, 128 }));
    FreeLibrary (module);
}

// What Explorer's Properties show: the version, the product and the licence.
TEST (WindowsProgram, EachProgramCarriesItsVersion)
{
    // The build directory, where the GUI programs sit in app/ and the command-line program in
    // cli/.
    const auto build = programsDir().getParentDirectory();
    for (const auto& exe : { build.getChildFile ("app/tunewright.exe"), build.getChildFile ("app/tunewright-demo.exe"),
                             build.getChildFile ("cli/tunewright-cli.exe") })
    {
        SCOPED_TRACE (exe.getFileName());
        const auto path = exe.getFullPathName();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
        ASSERT_GT (size, 0u) << "no version resource";
        std::vector<char> info (size);
        ASSERT_TRUE (GetFileVersionInfoW (path.toWideCharPointer(), 0, size, info.data()));

        // Reads a string from the 040904B0 string table and returns an empty string when the value
        // is missing or has zero length.
        const auto text = [&] (const wchar_t* name) {
            wchar_t* value = nullptr;
            UINT length = 0;
            const std::wstring key = std::wstring (L"\\StringFileInfo\\040904B0\\") + name;
            if (! VerQueryValueW (info.data(), key.c_str(), reinterpret_cast<void**> (&value), &length) || length == 0)
                return juce::String();
            return juce::String (value);
        };
        EXPECT_EQ (text (L"FileVersion"), TUNEWRIGHT_VERSION);
        EXPECT_EQ (text (L"ProductName"), "VT9R Tunewright");
        EXPECT_EQ (text (L"LegalCopyright"), "GPL-3.0-or-later");
        EXPECT_EQ (text (L"OriginalFilename"), exe.getFileName());
    }
}

TEST (WindowsProgram, ShowsItsPaintedWindowAndEndsOnClose)
{
    Program app ("tunewright.exe");
    ASSERT_TRUE (app.started);
    HWND window = app.findWindow();
    ASSERT_NE (window, nullptr) << "no window titled VT9R Tunewright v1.0";
    // Searching for the same title after this window must find nothing, so only one window carries
    // it.
    EXPECT_EQ (FindWindowExW (nullptr, window, nullptr, title), nullptr) << "one window";

    wchar_t text[64] {};
    GetWindowTextW (window, text, 64);
    EXPECT_EQ (std::wstring (text), title);

    // The framework draws the title bar, so the whole 290 x 400 window is client area.
    RECT client;
    GetClientRect (window, &client);
    ASSERT_EQ (client.right - client.left, 290);
    ASSERT_EQ (client.bottom - client.top, 400);
    // Without WS_THICKFRAME the window has no resizing border.
    EXPECT_EQ (GetWindowLongW (window, GWL_STYLE) & WS_THICKFRAME, 0) << "not resizable";

    juce::Thread::sleep (1500); // first paint
    const auto shot = capture (window);
    savePng (shot, "wine-main-window.png");
    // The capture uses the window rectangle, which here equals the client area, so the image is
    // 290 by 400.
    ASSERT_EQ (shot.getWidth(), 290);
    ASSERT_EQ (shot.getHeight(), 400);
    // Maps panel coordinates into the image with the same (1, 25) offset that clickPanel uses.
    auto pixel = [&] (int x, int y) { return shot.getPixelAt (x + 1, y + 25); };

    // Six points of plain background must match the computed gradient within 3 per channel.
    for (auto p : { juce::Point<int> { 5, 5 }, { 280, 140 }, { 150, 300 }, { 10, 360 }, { 280, 360 }, { 270, 200 } })
        EXPECT_TRUE (similar (pixel (p.x, p.y), gradientAt ((float) p.x, (float) p.y), 3))
            << p.toString() << ": " << pixel (p.x, p.y).toDisplayString (false);

    struct Label { const char* text; juce::Rectangle<int> visible; };
    for (auto label : { Label { "Update to :", { 20, 229, 76, 27 } },
                        Label { "MIDI Out Device :", { 17, 66, 124, 30 } },
                        Label { "Status : ", { 20, 293, 60, 27 } },
                        Label { "MIDI In Device : ", { 17, 10, 119, 30 } },
                        Label { "MIDI File :", { 20, 125, 68, 27 } } })
    {
        // Counts pixels with brightness under 0.15 inside a label's rectangle; more than 40 means
        // dark text was drawn there.
        int dark = 0;
        for (int y = label.visible.getY(); y < label.visible.getBottom(); ++y)
            for (int x = label.visible.getX(); x < label.visible.getRight(); ++x)
                dark += pixel (x, y).getBrightness() < 0.15f ? 1 : 0;
        EXPECT_GT (dark, 40) << label.text;
    }

    // The "Open SMF" button covers its rectangle and no more.
    EXPECT_FALSE (similar (pixel (148, 195), gradientAt (148, 195), 12));
    // Points to the left and right of the button match the background, so the button stops short
    // of them.
    EXPECT_TRUE (similar (pixel (94, 208), gradientAt (94, 208), 6));
    EXPECT_TRUE (similar (pixel (201, 208), gradientAt (201, 208), 6));

    // Closing the window ends the program with status 0.
    PostMessageW (window, WM_CLOSE, 0, 0);
    // Waits up to 10 s for the program to end, which must be with exit code 0.
    ASSERT_TRUE (app.process.waitForProcessToFinish (10000));
    EXPECT_EQ (app.process.getExitCode(), 0u);
}

TEST (WindowsProgram, DemoTransfersASongToTheEmulatedUnit)
{
    // The file dialog starts in the working directory; give it a full name instead.
    const auto song = juce::File (TUNEWRIGHT_SOURCE_DIR).getChildFile ("docs/demo-song.mid");
    ASSERT_TRUE (song.existsAsFile()) << song.getFullPathName();

    Program demo ("tunewright-demo.exe");
    ASSERT_TRUE (demo.started);
    HWND window = demo.findWindow();
    ASSERT_NE (window, nullptr);
    // Gives the window time to finish drawing before the first click.
    juce::Thread::sleep (1000);

    clickPanel (window, 148, 208); // "Open SMF"
    HWND dialog = nullptr;
    // The dialog counts as open once some window other than the main one is in the foreground.
    ASSERT_TRUE (waitFor ([&] { return (dialog = GetForegroundWindow()) != window && dialog != nullptr; }, 10000))
        << "no file dialog";
    juce::Thread::sleep (500);
    typeText (song.getFullPathName());
    // Focus returning to the main window shows that the typed path and Enter closed the dialog.
    ASSERT_TRUE (waitFor ([&] { return GetForegroundWindow() == window; }, 10000)) << "the dialog stayed open";
    juce::Thread::sleep (500);

    // What the status box shows once the file is in ("Ready "), to see it change below.
    const juce::Rectangle<int> statusBox { 1 + 32, 25 + 320, 224, 24 };
    // The status box before the transfer, compared pixel by pixel after it below.
    const auto ready = capture (window).getClippedImage (statusBox);

    clickPanel (window, 88, 268);  // the destination list
    clickPanel (window, 82, 315);  // its "SONG 02"
    clickPanel (window, 212, 268); // "Update"

    // A line the demo prints once the emulated unit has stored the song; the test only checks that
    // it appears.
    const auto stored = "song stored in SONG 02: 1639 bytes, CRC-32 0x70E7E815";
    // Waits up to 60 s for the line, and prints everything the demo printed if it never comes.
    EXPECT_TRUE (waitFor ([&] { return demo.printed().find (stored) != std::string::npos; }, 60000))
        << demo.printed();
    EXPECT_NE (demo.printed().find ("packet 255 received (256 of 256)"), std::string::npos);

    // The status box's new text reached the screen, not only the panel.
    juce::Thread::sleep (500);
    const auto shot = capture (window);
    savePng (shot, "wine-demo-transfer.png");
    const auto done = shot.getClippedImage (statusBox);
    // More than 50 changed pixels in the status box means the new text was actually drawn on the
    // screen.
    int changed = 0;
    for (int y = 0; y < statusBox.getHeight(); ++y)
        for (int x = 0; x < statusBox.getWidth(); ++x)
            changed += ready.getPixelAt (x, y) != done.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 50) << "the status box looks as it did before the transfer";
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Creates the GUI framework's context for the lifetime of main, so the image and PNG code can
    // run in every test.
    juce::ScopedJuceInitialiser_GUI juce; // image and PNG code; no window of its own
    return RUN_ALL_TESTS();
}

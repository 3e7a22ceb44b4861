#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The built page in a real browser, installing into its emulated unit ("Try without a unit").

Songs go in as a user gives them (the file chooser, and one dropped on the
page); what the page reports, the statuses it shows and the song the emulated
unit stores are held to the native tunewright-cli's. Screenshots of each state
go to SCREENSHOT_DIR.

Chromium runs under chromedriver (python3-selenium), Firefox over its own
Marionette protocol (marionette.py). A browser that refuses the page MIDI
access is explained in words, too, and once loaded the page installs with its
server gone.

Usage: demo_page.py chromium|firefox TUNEWRIGHT_CLI SITE_DIR SOURCE_DIR WORK_DIR SCREENSHOT_DIR
"""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import marionette  # noqa: E402
import songs  # noqa: E402

BROWSER = sys.argv[1]
CLI, SITE, SOURCE, WORK, SCREENSHOTS = (os.path.abspath(a) for a in sys.argv[2:7])
del sys.argv[1:7]
os.makedirs(WORK, exist_ok=True)
SLOTS = ['SONG 01', 'SONG 02', 'SONG 03']
# The page's watchdog gives up after 10 s of silence, as the command line does by default.
TRANSFER_TIMEOUT = 120


# Stand-ins for a unit's Web MIDI ports, put into the page's own scope: the
# output keeps what it was sent, the test plays the unit's input. A port whose
# id is in window.standInBusy refuses to open, as one another program holds;
# one in window.standInSlow takes that many milliseconds to open or refuse;
# window.standInSettled lists the ids whose open has answered.
FAKE_PORTS = r'''
const port = (id, type, name = 'VT9R stand-in') => ({ id, type, name, state: 'connected', connection: 'closed',
    async open () {
        const slow = (window.standInSlow ?? {})[id];
        if (slow)
            await new Promise((done) => setTimeout(done, slow));
        (window.standInSettled ??= []).push(id);
        if ((window.standInBusy ?? []).includes(id))
            throw Object.assign(new Error('Port is busy'), { name: 'InvalidAccessError' });
        this.connection = 'open';
        return this;
    } });
const makeOutput = (id, name) => Object.assign(port(id, 'output', name), { sent: [], send (bytes) { this.sent.push(Array.from(bytes)); } });
const input = Object.assign(port('in-1', 'input'), { onmidimessage: null });
const output = makeOutput('out-1');
window.standIn = { input, output, makeOutput };
Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true,
    value: async () => (window.standIn.access = { inputs: new Map([[input.id, input]]), outputs: new Map([[output.id, output]]),
                                                  onstatechange: null }) });
'''


def start_browser(origin, allow_midi=True):
    if BROWSER == 'firefox':
        return marionette.Firefox(refuse_midi=not allow_midi)
    return harness.Chromium(origin, allow_midi)


def source(name):
    return os.path.join(SOURCE, name)


class DemoPage(unittest.TestCase):
    """One browser for the class, a fresh load of the page for each test."""

    @classmethod
    def setUpClass(cls):
        cls.native = songs.Native(CLI, WORK)
        cls.site = harness.Site(SOURCE, SITE)
        try:
            cls.browser = start_browser(cls.site.origin)
        except BaseException:
            cls.site.close()
            raise
        cls.page = harness.Page(cls.browser, SCREENSHOTS)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.site.close()

    def open_demo(self, query=''):
        page = self.page
        page.open(self.site.url(query))
        page.click('demo')
        return page

    def open_with_stand_in_ports(self, busy=(), slow=None, linked=True):
        """The page connected to FAKE_PORTS, its output linked (it has had the attach message)
        unless LINKED is false; the port ids in BUSY refuse to open, those in SLOW take its ms."""
        page = self.page
        page.open(self.site.url())
        page.browser.script("const s = document.createElement('script'); s.textContent = arguments[0]; "
                            "document.head.append(s); window.standInBusy = arguments[1]; window.standInSlow = arguments[2];",
                            FAKE_PORTS, list(busy), slow or {})
        page.click('connect')
        if not linked:
            return page
        page.wait(lambda: page.browser.script('return window.standIn.output.sent.length') > 0, 10,
                  'the attach message on the stand-in output')
        return page

    def load(self, song, how='choose'):
        page = self.page
        if how == 'drop':
            page.drop_file(song)
        else:
            page.choose_file(song)
        return page.wait_for_text('song-report', lambda text: text.strip(), what='the song report')

    def assert_report_is_natives(self, song, *options):
        code, expected = self.native.prepare_lines(song, *options)
        shown = [line for line in self.page.text('song-report').splitlines() if line.strip()]
        self.assertEqual(sorted(shown), sorted(expected))
        return code

    def assert_costs_are_natives(self, song, *options):
        """The costs table says what prepare --costs counts: what leaving each track and channel
        out saves, or for one left out what taking it back adds."""
        shown = {(kind, int(number)): text for kind, number, text in self.page.browser.script('''
            return [...document.querySelectorAll('#costs input')].map((box) => [
                box.dataset.leaveOutTrack !== undefined ? 'track' : 'channel',
                box.dataset.leaveOutTrack ?? box.dataset.leaveOutChannel,
                (box.checked ? 'out: ' : '') + box.closest('tr').querySelector('.cost').textContent])''')}
        self.assertEqual(shown, {part: ('out: %d bytes to take back' if left_out else 'saves %d bytes') % size
                                 for part, (size, left_out) in self.native.costs(song, *options).items()})

    def install(self, slot):
        page = self.page
        page.choose_slot(slot)
        page.click('update')
        page.wait_for_state('transmitting', 'done', 'failed')
        return page.wait_for_state('done', 'failed', timeout=TRANSFER_TIMEOUT)

    def stored_lines(self):
        return [line for line in self.page.unit_log() if line.startswith('song stored in ')]

    def test_songs_are_prepared_and_installed_as_the_command_line_does(self):
        # (file, how it reaches the page, slot): a format-1 file the unit takes only prepared,
        # through the file chooser; the demo song dropped on the page.
        cases = [
            (source(songs.FORMAT_1), 'choose', 'SONG 02', 'format-1'),
            (source(songs.DEMO_SONG), 'drop', 'SONG 03', 'dropped'),
        ]
        for song, how, slot, shot in cases:
            with self.subTest(song=os.path.basename(song), how=how):
                page = self.open_demo()
                self.load(song, how)
                self.assertEqual(page.wait_for_state('ready'), 'ready')
                self.assertEqual(self.assert_report_is_natives(song), 0)
                self.assertTrue(page.enabled('update'))
                page.screenshot('%s-ready' % shot)
                with open(self.native.prepared_path(), 'rb') as f:
                    prepared = f.read()

                self.assertEqual(self.install(slot), 'done', page.text('message'))
                page.screenshot('%s-done' % shot)
                status, unit = self.native.install(song, SLOTS.index(slot) + 1)
                self.assertEqual(page.text('status'), status)
                self.assertEqual(status, 'Completed!')
                # The unit's log, the stored song's size and CRC-32 last, as the native emulator's.
                self.assertEqual(page.unit_log(), unit)
                self.assertEqual(len(self.stored_lines()), 1)
                self.assertEqual(page.value('progress'), '256')
                self.assertFalse(page.text('message').strip())

                # "Save the prepared file": the file prepare writes, byte for byte.
                shutil.rmtree(self.browser.downloads, ignore_errors=True)
                page.click('save')
                name, saved = page.downloaded()
                self.assertTrue(name.endswith('.mid'), name)
                self.assertEqual(saved, prepared)

    def test_files_the_unit_cannot_take_are_refused_in_words(self):
        # (file, screenshot, whether the budget shows where it runs out)
        cases = [
            (songs.not_midi(os.path.join(WORK, 'set-list.mid')), 'not-midi', False),
            (songs.too_large_song(os.path.join(WORK, 'too-large.mid')), 'too-large', True),
        ]
        for song, shot, runs_out in cases:
            with self.subTest(song=shot):
                page = self.open_demo()
                self.load(song)
                problem = page.wait_for_text('song-problem', lambda text: text.strip())
                self.assertIn(self.native.problem(song), problem)
                # Where a song too large runs out, in the budget's words and in its picture.
                where = self.native.runs_out(song)
                self.assertEqual(where is not None, runs_out)
                for element_id in ('budget-text', 'budget'):
                    if runs_out:
                        self.assertIn('runs out at %s' % where, page.text(element_id))
                    else:
                        self.assertNotIn('runs out', page.text(element_id))
                self.assertEqual(self.assert_report_is_natives(song), 1)
                self.assertNotEqual(page.state(), 'ready')
                self.assertFalse(page.enabled('update'))
                page.screenshot('refused-%s' % shot)

    def test_cut_to_fit_makes_a_too_large_song_fit(self):
        song = songs.too_large_song(os.path.join(WORK, 'too-large.mid'))
        page = self.open_demo()
        self.load(song)
        page.wait_for_text('song-problem', lambda text: text.strip())
        page.click('cut-to-fit')
        page.wait_for_state('ready')
        self.assertEqual(self.assert_report_is_natives(song, '--cut-to-fit'), 0)
        self.assertFalse(page.text('song-problem').strip())
        page.screenshot('cut-to-fit')

    def test_parts_left_out_in_the_page_are_left_out_as_prepare_does(self):
        song = songs.too_large_song(os.path.join(WORK, 'too-large.mid'))
        page = self.open_demo()
        self.load(song)
        page.wait_for_text('song-problem', lambda text: text.strip())
        self.assert_costs_are_natives(song)
        # Two tracks and two channels out: the song fits, and installs as prepare leaves it.
        parts = [('track', 2), ('track', 7), ('channel', 3), ('channel', 6)]
        for kind, number in parts:
            box = 'input[data-leave-out-%s="%d"]' % (kind, number)
            page.browser.click('#costs ' + box)
            page.wait(lambda: page.browser.script('return document.querySelector(arguments[0]).checked', '#costs ' + box),
                      10, '%s %d left out' % (kind, number))
        page.wait_for_state('ready')
        options = ['--leave-out-%s=%d' % part for part in parts]
        self.assertEqual(self.assert_report_is_natives(song, *options), 0)
        self.assert_costs_are_natives(song, *options)
        page.screenshot('left-out')

        self.assertEqual(self.install('SONG 01'), 'done', page.text('message'))
        status, unit = self.native.install(self.native.prepared_path(), 1, prepare=False)
        self.assertEqual((page.text('status'), self.stored_lines()),
                         (status, [line for line in unit if line.startswith('song stored in ')]))

    def test_controls_are_labelled_and_the_page_reflows_at_200_percent(self):
        page = self.open_demo()
        self.load(songs.too_large_song(os.path.join(WORK, 'too-large.mid')))
        page.wait_for_text('song-problem', lambda text: text.strip())
        # Every field a keyboard reaches says what it is (the costs table's boxes too).
        unlabelled = page.browser.script('''
            return [...document.querySelectorAll('input, select, textarea')]
                .filter((e) => e.type !== 'hidden' && e.labels.length === 0 && !e.getAttribute('aria-label'))
                .map((e) => e.outerHTML)''')
        self.assertEqual(unlabelled, [])
        self.assertGreater(page.browser.script('return document.querySelectorAll("#costs input").length'), 0)
        # 1280 x 720 at 200 %: 640 CSS pixels wide, and nothing to scroll sideways.
        try:
            page.browser.resize(640, 360)
            page.wait(lambda: page.browser.script('return window.innerWidth') <= 640, 10, 'the narrower window')
            widths = page.browser.script(
                'return [document.documentElement.scrollWidth, document.documentElement.clientWidth]')
            self.assertLessEqual(widths[0], widths[1])
            page.screenshot('narrow')
        finally:
            page.browser.resize(1280, 1400)

    def test_faults_of_the_unit_end_as_the_command_line_ends(self):
        # (fault as tunewright-emulator takes it, the page's state at the end, the status box's
        # text there as install --demo prints it last, or None where the command line words
        # it its own way, words in #message)
        cases = [
            ('status:40:6', 'failed', 'CheckSum Error!', None),
            ('silent:40', 'failed', None, 'No answer from the unit for 10 s'),
            ('restart:40', 'done', 'Completed!', None),
        ]
        song = source(songs.DEMO_SONG)
        for fault, state, status, words in cases:
            with self.subTest(fault=fault):
                page = self.open_demo('?fault=' + fault)
                self.load(song)
                page.wait_for_state('ready')
                self.assertEqual(self.install('SONG 02'), state)
                native_status, unit = self.native.install(song, 2, fault)
                if status:
                    self.assertEqual((page.text('status'), native_status), (status, status))
                if words:
                    self.assertIn(words, page.text('message'))
                if state == 'done':
                    self.assertEqual(page.text('message').strip(), '')
                # What the unit did, line for line as the native emulator logs it, up to where
                # the command line gives up.
                log = page.unit_log()
                self.assertEqual(log[:len(unit)], unit)
                self.assertEqual(self.stored_lines(), [line for line in unit if line.startswith('song stored in ')])
                page.screenshot('fault-' + fault.split(':')[0])

    def test_ports_work_again_after_the_demo(self):
        """Ports, then "Try without a unit", then back to the ports: the unit's messages reach
        the page again and Update sends to the output."""
        ways = {
            'Connect again': "document.getElementById('connect').click()",
            'the input chosen again': "const s = document.getElementById('midi-in'); s.value = 'in-1'; "
                                      "s.dispatchEvent(new Event('change'))",
        }
        page = self.page
        sent = lambda: page.browser.script('return window.standIn.output.sent.length')
        for way, back in ways.items():
            with self.subTest(way):
                self.open_with_stand_in_ports()
                page.click('demo')
                self.load(source(songs.DEMO_SONG))
                page.wait_for_state('ready')

                page.browser.script(back)
                page.wait(lambda: page.enabled('update'), 10, 'Update over the output again')
                # A checksum error from the unit shows in the status box: the input is heard.
                page.browser.script('window.standIn.input.onmidimessage?.({ data: Uint8Array.of(0xf0, 0x42, 0x23, 0x73, 0x05, 0x06, 0xf7), '
                                    'timeStamp: performance.now() })')
                page.wait_for_text('status', lambda text: text == 'CheckSum Error!', timeout=10)
                before = sent()
                page.click('update')
                page.wait(lambda: sent() > before, 10, 'the update request on the output')

    def test_a_file_dropped_just_before_update_does_not_replace_the_song_in_transfer(self):
        page = self.open_demo()
        self.load(source(songs.DEMO_SONG))
        page.wait_for_state('ready')
        summary = page.text('song-summary')
        page.choose_slot('SONG 03')
        page.drop_file(songs.format_one_file(os.path.join(WORK, 'dropped-late.mid'), 4000), then_click='update')
        self.assertEqual(page.wait_for_state('done', 'failed', timeout=TRANSFER_TIMEOUT), 'done')
        self.assertEqual(page.text('song-summary'), summary)
        self.assertEqual(page.text('status'), 'Completed!')
        self.assertEqual(len(self.stored_lines()), 1)

    def test_a_port_another_program_holds_is_named_with_what_to_do_and_not_used(self):
        for kind, port in (('input', 'in-1'), ('output', 'out-1')):
            with self.subTest(kind):
                page = self.open_with_stand_in_ports(busy=[port], linked=False)
                page.wait_for_text('port-problem', lambda text: text.startswith('The MIDI %s "VT9R stand-in" could not be opened (Port is busy).' % kind),
                                   timeout=10, what='the busy %s named' % kind)
                self.assertIn('close that program, then choose the %s again.' % kind, page.text('port-problem'))
                self.load(source(songs.DEMO_SONG))
                if kind == 'output':
                    # Nothing went out, and with no output there is nothing to press.
                    self.assertEqual(page.browser.script('return window.standIn.output.sent.length'), 0)
                    page.wait(lambda: not page.enabled('update'), 10, 'Update disabled without an output')
                else:
                    # The output still works: the unit just cannot be heard.
                    page.wait(lambda: page.browser.script('return window.standIn.output.sent.length') > 0, 10,
                              'the attach message on the stand-in output')
                    self.assertIsNone(page.browser.script('return window.standIn.input.onmidimessage'))

    def test_a_port_left_while_it_opened_neither_blames_nor_clears_the_one_chosen_since(self):
        # The unit's output is busy and slow to say so; the user picks another one meanwhile.
        page = self.open_with_stand_in_ports(busy=['out-1'], slow={'out-1': 1500}, linked=False)
        page.browser.script("const s = window.standIn; s.other = s.makeOutput('out-2', 'VT9R stand-in 2'); "
                            "s.access.outputs.set('out-2', s.other); s.access.onstatechange({});")
        page.browser.click('#midi-out option[value="out-2"]')
        page.wait(lambda: page.browser.script('return window.standIn.other.sent.length') > 0, 10,
                  'the attach message on the output chosen second')
        # Once the first output has refused: nothing about it, and the second still linked.
        page.wait(lambda: 'out-1' in page.browser.script('return window.standInSettled ?? []'), 10,
                  'the first output\'s refusal')
        self.assertEqual(page.text('port-problem'), '')
        self.assertEqual(page.value('midi-out'), 'out-2')
        self.load(source(songs.DEMO_SONG))
        page.wait(lambda: page.enabled('update'), 10, 'Update over the output chosen second')

    def test_a_port_leaving_during_the_demos_transfer_is_not_said_to_break_it(self):
        page = self.open_with_stand_in_ports()
        page.click('demo')
        self.load(source(songs.DEMO_SONG))
        page.wait_for_state('ready')
        page.click('update')
        self.assertEqual(page.wait_for_state('transmitting', 'done'), 'transmitting')
        page.browser.script("window.standIn.output.state = 'disconnected'; window.standIn.access.onstatechange({})")
        self.assertEqual(page.text('port-problem'), 'The MIDI output "VT9R stand-in" went away (unplugged, or its driver stopped). '
                                                    'Plug the interface in again and choose it.')
        self.assertEqual(page.wait_for_state('done', 'failed', timeout=TRANSFER_TIMEOUT), 'done')

    def test_a_second_update_during_a_transfer_starts_nothing(self):
        page = self.open_demo()
        self.load(source(songs.DEMO_SONG))
        page.wait_for_state('ready')
        page.choose_slot('SONG 01')
        # Two presses in one task, before the page can redraw anything.
        page.browser.script('const b = document.getElementById("update"); b.click(); b.click();')
        # 256 packets, each 10 ms after its acknowledgement: seconds to press again in.
        self.assertEqual(page.wait_for_state('transmitting', 'done'), 'transmitting')
        self.assertFalse(page.enabled('update'))
        page.screenshot('transmitting')
        # A press on the button the page disabled, and one it could not stop.
        page.browser.script('const b = document.getElementById("update"); b.click(); '
                            'b.disabled = false; b.click();')
        self.assertEqual(page.wait_for_state('done', 'failed', timeout=TRANSFER_TIMEOUT), 'done')
        log = page.unit_log()
        self.assertEqual([line for line in log if line.startswith('update request received')],
                         ['update request received; asking for the song slot'])
        self.assertEqual(len(self.stored_lines()), 1)
        self.assertEqual(page.text('status'), 'Completed!')


class Offline(unittest.TestCase):
    """Once loaded, the page works without its server: its service worker keeps every file."""

    def test_page_installs_with_its_server_gone(self):
        site = harness.Site(SOURCE, SITE)
        try:
            browser = start_browser(site.origin)
        except BaseException:
            site.close()
            raise
        try:
            page = harness.Page(browser, SCREENSHOTS)
            page.open(site.url())
            # The worker has cached the site's files once it is active.
            self.assertTrue(browser.async_script('''
                const done = arguments[arguments.length - 1];
                navigator.serviceWorker.ready.then((r) => done(r.active !== null), () => done(false));'''))
            site.close()

            page.open(site.url())
            page.click('demo')
            page.choose_file(source(songs.DEMO_SONG))
            page.wait_for_state('ready')
            page.choose_slot('SONG 01')
            page.click('update')
            self.assertEqual(page.wait_for_state('done', 'failed', timeout=TRANSFER_TIMEOUT), 'done')
            self.assertEqual(page.text('status'), 'Completed!')
            page.screenshot('offline-done')
        finally:
            browser.quit()
            site.close()


class PermissionRefused(unittest.TestCase):
    """A browser that refuses MIDI to the page: "Connect" says why and what to do. Chromium's
    profile blocks MIDI for the page's origin; Firefox answers no to the site permission
    add-on it offers."""

    FIRST_WORDS = {
        'chromium': 'MIDI access with SysEx was refused for this page.',
        'firefox': 'Firefox gives a page MIDI access through a small "site permission add-on"',
    }

    def test_refusal_is_explained(self):
        site = harness.Site(SOURCE, SITE)
        try:
            browser = start_browser(site.origin, allow_midi=False)
            try:
                page = harness.Page(browser, SCREENSHOTS)
                page.open(site.url())
                self.assertFalse(page.text('connect-problem').strip())
                page.click('connect')
                problem = page.wait_for_text('connect-problem', lambda text: text.strip())
                self.assertTrue(problem.startswith(self.FIRST_WORDS[BROWSER]), problem)
                page.screenshot('permission-refused')
            finally:
                browser.quit()
        finally:
            site.close()


if __name__ == '__main__':
    why = harness.missing_browser(BROWSER)
    if why:
        print(why)
        sys.exit(harness.SKIP)
    unittest.main(verbosity=2)

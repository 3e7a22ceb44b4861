# SPDX-License-Identifier: GPL-3.0-or-later
"""The built site in a real Chromium: its server, a browser with a profile of its own, waits.

Chromium runs as a normal browser (not headless) on the display it is given
(xvfb-run): granting SysEx through the DevTools protocol in a headless browser
lets the page ask, but the browser then kills the renderer on its first SysEx.
A profile whose preferences already allow (or block) MIDI and MIDI SysEx for
the test origin takes the ordinary permission path instead, without a prompt.
"""
import base64
import importlib.util
import json
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

# CTest's SKIP_RETURN_CODE for these tests: no browser or driver on this machine.
SKIP = 77

CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage',
                  '--window-size=1280,1400']


def chromium_binary():
    """The browser itself: Debian's /usr/bin/chromium is a wrapper script."""
    for candidate in ('/usr/lib/chromium/chromium', shutil.which('chromium') or '', shutil.which('chromium-browser') or ''):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def missing_browser(name):
    """Why the tests cannot run NAME ("chromium" or "firefox") here, or None."""
    if name == 'firefox':
        from marionette import firefox_binary
        return None if firefox_binary() else 'skipped: firefox-esr not installed (apt-get install firefox-esr)'
    missing = [name for name, found in (('chromium', chromium_binary()), ('chromium-driver', shutil.which('chromedriver')))
               if not found]
    if importlib.util.find_spec('selenium') is None:
        missing.append('python3-selenium')
    if not missing:
        return None
    return 'skipped: %s not installed (apt-get install chromium chromium-driver python3-selenium)' % ', '.join(missing)


class Site:
    """scripts/serve-web.py serving the built site on a free port of 127.0.0.1; the page is at http://localhost:PORT/."""

    def __init__(self, source_dir, site_dir):
        if not os.path.isfile(os.path.join(site_dir, 'index.html')):
            raise RuntimeError('%s holds no built site: build the tunewright_web_site target' % site_dir)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(source_dir, 'scripts/serve-web.py'), '--port', '0', '--quiet',
             '--directory', site_dir],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # Its first line names the address, once it listens.
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            line = self.process.stdout.readline() if selector.select(timeout=30) else ''
        match = re.search(r'http://localhost:(\d+)/', line)
        if not match:
            self.close()
            raise RuntimeError('serve-web.py did not start: %r' % line)
        self.port = int(match.group(1))

    @property
    def origin(self):
        return 'http://localhost:%d' % self.port

    def url(self, path=''):
        return '%s/%s' % (self.origin, path)

    def close(self):
        """Stops the server; again: nothing."""
        if self.process.returncode is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def chromium_profile(origin, allow_midi):
    """A fresh user-data dir whose preferences allow (or block) MIDI with SysEx for ORIGIN,
    and save downloads in its downloads/ without asking."""
    directory = tempfile.mkdtemp(prefix='tunewright-chromium-')
    os.makedirs(os.path.join(directory, 'Default'))
    setting = {'setting': 1 if allow_midi else 2}
    exceptions = {kind: {origin + ',*': setting} for kind in ('midi', 'midi_sysex')}
    with open(os.path.join(directory, 'Default', 'Preferences'), 'w') as f:
        json.dump({'profile': {'content_settings': {'exceptions': exceptions}},
                   'download': {'default_directory': os.path.join(directory, 'downloads'),
                                'prompt_for_download': False}}, f)
    return directory


class Chromium:
    """chromedriver driving a normal Chromium on the current display."""

    name = 'chromium'

    def __init__(self, origin, allow_midi=True):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = chromium_profile(origin, allow_midi)
        options = webdriver.ChromeOptions()
        options.binary_location = chromium_binary()
        for flag in CHROMIUM_FLAGS + ['--user-data-dir=' + self.profile]:
            options.add_argument(flag)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.downloads = os.path.join(self.profile, 'downloads')
        try:
            self.driver = webdriver.Chrome(service=Service(shutil.which('chromedriver')), options=options)
        except BaseException:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def get(self, url):
        self.driver.get(url)

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args):
        return self.driver.execute_async_script(source, *args)

    def _find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def click(self, css):
        self._find(css).click()

    def send_keys(self, css, text):
        self._find(css).send_keys(text)

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def resize(self, width, height):
        """The window's outer size, in CSS pixels at 100 %."""
        self.driver.set_window_size(width, height)

    def console(self):
        """The page's console lines since the last call (errors the page threw, too)."""
        return [entry['message'] for entry in self.driver.get_log('browser')]

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """What the tests do to the page and read from it, by the element ids the page keeps;
    BROWSER is a Chromium or a marionette.Firefox."""

    def __init__(self, browser, screenshots):
        self.browser = browser
        self.screenshots = screenshots

    def open(self, url):
        self.browser.get(url)
        self.wait_for_state('start', timeout=60)

    def text(self, element_id):
        """The element's text as the page holds it (also when hidden), spaces kept."""
        return self.browser.script('return document.getElementById(arguments[0]).textContent', element_id)

    def enabled(self, element_id):
        return self.browser.script('return !document.getElementById(arguments[0]).disabled', element_id)

    def value(self, element_id):
        return self.browser.script('return String(document.getElementById(arguments[0]).value)', element_id)

    def state(self):
        return self.browser.script('return document.body.dataset.state ?? null')

    def wait(self, condition, timeout, what):
        """Polls CONDITION until it holds, for TIMEOUT seconds at most."""
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                raise AssertionError('waited %s s for %s; state %r, status %r, message %r, song problem %r; console: %s' % (
                    timeout, what, self.state(), self.text('status'), self.text('message'), self.text('song-problem'),
                    self.browser.console()))
            time.sleep(0.05)

    def wait_for_state(self, *states, timeout=30):
        self.wait(lambda: self.state() in states, timeout, 'state %s' % ' or '.join(states))
        return self.state()

    def wait_for_text(self, element_id, predicate, timeout=30, what=None):
        self.wait(lambda: predicate(self.text(element_id)), timeout, what or '#%s' % element_id)
        return self.text(element_id)

    def choose_file(self, path):
        """As the file chooser does: the path typed into #file."""
        self.browser.send_keys('#file', os.path.abspath(path))

    def drop_file(self, path, then_click=None):
        """A file dropped on #drop: the drag events a browser fires, carrying the file;
        THEN_CLICK, an element id, is clicked in the same task, before the page reads the file."""
        with open(path, 'rb') as f:
            data = base64.b64encode(f.read()).decode()
        self.browser.script('''
            const [data, name, thenClick] = arguments;
            const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], name, { type: 'audio/midi' }));
            const zone = document.getElementById('drop');
            for (const type of ['dragenter', 'dragover', 'drop'])
                zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
            if (thenClick)
                document.getElementById(thenClick).click();
        ''', data, os.path.basename(path), then_click)

    def choose_slot(self, text):
        """The option of TEXT clicked in #slot."""
        value = self.browser.script('''
            return [...document.getElementById('slot').options].find((o) => o.text === arguments[0]).value''', text)
        self.browser.click('#slot option[value="%s"]' % value)
        assert self.value('slot') == value, 'slot %r not chosen' % text

    def click(self, element_id):
        self.browser.click('#' + element_id)

    def downloaded(self, timeout=30):
        """(name, bytes) of the one file the browser has saved whole in its downloads."""
        folder = self.browser.downloads

        def finished():
            names = os.listdir(folder) if os.path.isdir(folder) else []
            # Chromium writes NAME.crdownload, Firefox NAME.part beside an empty NAME, until done.
            if len(names) != 1 or names[0].endswith(('.crdownload', '.part')):
                return None
            return names[0]
        name = self.wait(finished, timeout, 'one download, whole')
        with open(os.path.join(folder, name), 'rb') as f:
            return name, f.read()

    def unit_log(self):
        return [line for line in self.text('unit-log').splitlines() if line.strip()]

    def screenshot(self, name):
        os.makedirs(self.screenshots, exist_ok=True)
        self.browser.screenshot(os.path.join(self.screenshots, '%s-%s.png' % (self.browser.name, name)))

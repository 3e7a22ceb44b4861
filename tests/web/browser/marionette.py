# SPDX-License-Identifier: GPL-3.0-or-later
"""Firefox driven through its own remote protocol, Marionette, for want of a geckodriver in Debian.

Marionette is JSON over TCP: every message is "LENGTH:JSON"; a command is
[0, id, name, parameters], its reply [1, id, error, result]. The browser runs
headless with a fresh profile; Marionette takes a free port and writes it
into the profile's MarionetteActivePort.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'


def firefox_binary():
    for name in ('firefox-esr', 'firefox'):
        if shutil.which(name):
            return shutil.which(name)
    return None


class MarionetteError(Exception):
    pass


class Firefox:
    """Headless Firefox with a fresh profile, its Marionette on a free port; the methods harness.Page uses."""

    name = 'firefox'

    def __init__(self, refuse_midi=False):
        self.profile = tempfile.mkdtemp(prefix='tunewright-firefox-')
        prefs = {
            'marionette.port': 0,
            'browser.shell.checkDefaultBrowser': False,
            'browser.startup.homepage_override.mstone': 'ignore',
            'datareporting.policy.dataSubmissionEnabled': False,
            'toolkit.telemetry.reportingpolicy.firstRun': False,
            'app.update.disabledForTesting': True,
        }
        self.downloads = os.path.join(self.profile, 'downloads')
        prefs.update({
            'browser.download.dir': self.downloads,
            'browser.download.folderList': 2,
            'browser.download.useDownloadDir': True,
            'browser.download.always_ask_before_handling_new_types': False,
            'browser.download.start_downloads_in_tmp_dir': False,
            'browser.helperApps.neverAsk.saveToDisk': 'audio/midi',
        })
        if refuse_midi:
            # The prompt for MIDI's site permission add-on answered at once, with no.
            prefs.update({'midi.prompt.testing': True, 'media.navigator.permission.disabled': False})
        with open(os.path.join(self.profile, 'user.js'), 'w') as f:
            for name, value in prefs.items():
                f.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [firefox_binary(), '--marionette', '--headless', '--no-remote', '--profile', self.profile,
             '--width', '1280', '--height', '1400'],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.socket = self._connect()
        self.buffer = b''
        self.next_id = 0
        hello = self._read()
        if hello.get('marionetteProtocol') != 3:
            raise MarionetteError('not Marionette 3: %r' % hello)
        self.command('WebDriver:NewSession', {'capabilities': {'alwaysMatch': {'acceptInsecureCerts': True}}})

    def _connect(self):
        deadline = time.monotonic() + 60
        port_file = os.path.join(self.profile, 'MarionetteActivePort')
        while True:
            try:
                with open(port_file) as f:
                    return socket.create_connection(('127.0.0.1', int(f.read())), timeout=120)
            except (OSError, ValueError):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.log.seek(0)
                    raise MarionetteError('Firefox did not start Marionette: %s' % (
                        self.log.read().decode(errors='replace')[-2000:])) from None
                time.sleep(0.1)    # the browser is still starting

    def _read(self):
        while b':' not in self.buffer:
            self._receive()
        length, _, rest = self.buffer.partition(b':')
        self.buffer = rest
        while len(self.buffer) < int(length):
            self._receive()
        message, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(message)

    def _receive(self):
        data = self.socket.recv(65536)
        if not data:
            raise MarionetteError('Firefox closed the connection')
        self.buffer += data

    def command(self, name, parameters=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters or {}]).encode()
        self.socket.sendall(b'%d:%s' % (len(body), body))
        while True:
            reply = self._read()
            if reply[0] == 1 and reply[1] == self.next_id:
                break
        if reply[2]:
            raise MarionetteError('%s: %s: %s' % (name, reply[2].get('error'), reply[2].get('message')))
        return reply[3]

    def get(self, url):
        self.command('WebDriver:Navigate', {'url': url})

    def script(self, source, *args):
        return self.command('WebDriver:ExecuteScript', {'script': source, 'args': list(args)})['value']

    def async_script(self, source, *args):
        return self.command('WebDriver:ExecuteAsyncScript', {'script': source, 'args': list(args)})['value']

    def console(self):
        return ['(not read from Firefox)']

    def element(self, css):
        return self.command('WebDriver:FindElement', {'using': 'css selector', 'value': css})['value'][ELEMENT]

    def send_keys(self, css, text):
        self.command('WebDriver:ElementSendKeys', {'id': self.element(css), 'text': text})

    def click(self, css):
        self.command('WebDriver:ElementClick', {'id': self.element(css)})

    def screenshot(self, path):
        data = self.command('WebDriver:TakeScreenshot', {'full': False})['value']
        with open(path, 'wb') as f:
            f.write(base64.b64decode(data))

    def resize(self, width, height):
        self.command('WebDriver:SetWindowRect', {'width': width, 'height': height})

    def quit(self):
        try:
            self.command('Marionette:Quit', {'flags': ['eForceQuit']})
        except (MarionetteError, OSError):
            pass
        self.socket.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

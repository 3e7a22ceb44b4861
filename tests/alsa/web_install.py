#!/usr/bin/python3
# Inside the ALSA machine booted without a sound card (alsa-vm.sh --no-card),
# under Xvfb: Chromium installs songs into tunewright-emulator over the real
# sequencer through the page, as a user does: Connect, the emulator's ports in
# both lists, a file, SONG 02, Update. Three installs in one browser: a
# format-0 file, "Update" again on the same page, and a format-1 file after a
# reload. Each stored song's CRC-32 must be that of the song image tunewright-cli
# makes of the prepared file, and the status box must say "Completed!". Then
# tunewright-cli installs the same song once, for the figures: both transfers
# from the update request to the last acknowledgement.
#
# Usage: web_install.py SITE EMULATOR CLI SONG.mid
# (SONG.mid format 0; the format-1 song is made here, shaped like a DAW's.)
# Debian's python3 (selenium, mido), not whichever python3 PATH finds first.
import datetime
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

PORT = 8123
ORIGIN = f"http://localhost:{PORT}"
UNIT = "VT9R Emulator"
UPDATE_REQUEST = [0xF0, 0x42, 0x23, 0x73, 0x00]
ACKNOWLEDGE = "F0 42 23 73 05 00 F7"
# Under TCG the browser takes tens of seconds to start and to act on a click.
STEP_S = 90
TRANSFER_S = 300

# Watches the page's MIDI without changing it: when the update request goes
# out and when the unit's acknowledgements come in, on the page's own clock.
TIMING_JS = """
(() => {
  const ack = [0xF0, 0x42, 0x23, 0x73, 0x05, 0x00, 0xF7];
  window.__twTiming = { request: null, lastAck: null, acks: 0 };
  const send = MIDIOutput.prototype.send;
  MIDIOutput.prototype.send = function (data, at) {
    const t = window.__twTiming;
    if (t && t.request === null && data.length > 4 && data[4] === 0 && [0xF0, 0x42, 0x23, 0x73].every((b, i) => data[i] === b))
      t.request = Math.max(performance.now(), at || 0);
    return send.apply(this, arguments);
  };
  const watched = new WeakSet();
  const watch = (input) => {
    if (watched.has(input)) return;
    watched.add(input);
    input.addEventListener('midimessage', (e) => {
      const t = window.__twTiming;
      if (t && e.data.length === ack.length && ack.every((b, i) => e.data[i] === b)) {
        t.lastAck = performance.now();
        t.acks += 1;
      }
    });
  };
  const request = navigator.requestMIDIAccess.bind(navigator);
  navigator.requestMIDIAccess = async (options) => {
    const access = await request(options);
    access.inputs.forEach(watch);
    access.addEventListener('statechange', (e) => { if (e.port.type === 'input') watch(e.port); });
    return access;
  };
})();
"""


def main():
    sys.stdout.reconfigure(line_buffering=True)  # the machine's output streams out as it comes
    site, emulator, cli, format0 = (os.path.realpath(a) for a in sys.argv[1:5])
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    serve = os.path.join(repo, "scripts", "serve-web.py")
    work = tempfile.mkdtemp()
    sys.path.insert(0, os.path.join(repo, "tests", "cli"))
    import real_looking_songs
    format1 = os.path.join(work, "five-parts.mid")
    real_looking_songs.make_song(random.Random(7), division=480, bars=24, parts=5).save(format1)
    log_path = os.path.join(work, "emulator.log")
    started = time.monotonic()
    processes = []
    driver = None

    def emulator_log():
        with open(log_path, errors="replace") as f:
            return f.read()

    def fail(why):
        print(f"FAIL: {why}")
        print("--- emulator:")
        print(emulator_log(), end="")
        if driver is not None:
            try:
                for name in ("status", "message", "connect-problem", "port-problem", "song-problem"):
                    found = driver.find_elements(By.ID, name)
                    if found and found[0].text:
                        print(f"#{name}: {found[0].text}")
                print("state:", driver.execute_script("return document.body.dataset.state"))
                for name in ("midi-in", "midi-out"):
                    listed = [o.text for o in driver.find_elements(By.CSS_SELECTOR, f"#{name} option")]
                    print(f"#{name} lists: {listed}")
                for entry in driver.get_log("browser"):
                    print("console:", entry.get("message"))
                # The machine's files vanish with it: the screen goes out on stdout, as base64.
                print("--- screen (PNG, base64):")
                print(driver.get_screenshot_as_base64())
            except WebDriverException as e:
                print(f"(the browser could not be asked: {e.msg})")
        sys.exit(1)

    def wait_log(pattern, seconds, count=1):
        end = time.monotonic() + seconds
        while len(re.findall(pattern, emulator_log(), re.M)) < count:
            if time.monotonic() > end:
                return False
            time.sleep(0.02)
        return True

    def song_image_crc(song):
        image = os.path.join(work, "image.bin")
        subprocess.run([cli, "convert", song, "--prepare", "--song-image", image],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(image, "rb") as f:
            return "0x%08X" % zlib.crc32(f.read()[:16384])

    try:
        processes.append(subprocess.Popen([emulator], stdout=open(log_path, "w"), stderr=subprocess.STDOUT))
        if not wait_log("^ready", 30):
            fail("the emulator did not start")
        processes.append(subprocess.Popen([sys.executable, serve, "--port", str(PORT), "--directory", site],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        end = time.monotonic() + 30
        while True:
            try:
                urllib.request.urlopen(ORIGIN + "/", timeout=5).close()
                break
            except OSError:
                if time.monotonic() > end:
                    fail(f"nothing serves {ORIGIN}")
                time.sleep(0.1)

        # A fresh profile that already allows MIDI with SysEx for the page: the
        # ordinary permission path, with no prompt to answer.
        profile = os.path.join(work, "profile")
        os.makedirs(os.path.join(profile, "Default"))
        allow = {f"{ORIGIN},*": {"setting": 1}}
        with open(os.path.join(profile, "Default", "Preferences"), "w") as f:
            json.dump({"profile": {"content_settings": {"exceptions": {"midi_sysex": allow, "midi": allow}}}}, f)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in (f"--user-data-dir={profile}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-dev-shm-usage", "--window-size=1280,1024"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TIMING_JS})
        print(f"Chromium started {time.monotonic() - started:.1f} s after the emulator")

        def wait(what, condition, seconds=STEP_S):
            try:
                return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition())
            except WebDriverException:
                fail(f"waited {seconds} s for {what}")

        def state():
            return driver.execute_script("return document.body.dataset.state")

        def open_page():
            driver.get(ORIGIN + "/")
            wait("the page", lambda: state() == "start")
            connect = time.monotonic()
            driver.find_element(By.ID, "connect").click()
            # The emulator's ports were there before the browser: Chromium lists
            # them only when the sequencer's card clients match udev's cards.
            for name in ("midi-in", "midi-out"):
                wait(f'"{UNIT}" in #{name}',
                     lambda: UNIT in [o.text for o in driver.find_elements(By.CSS_SELECTOR, f"#{name} option")])
                Select(driver.find_element(By.ID, name)).select_by_visible_text(UNIT)
            print(f'"{UNIT}" listed {time.monotonic() - connect:.1f} s after Connect')

        def choose_song(song):
            driver.find_element(By.ID, "file").send_keys(song)
            wait("a song ready", lambda: state() == "ready")
            Select(driver.find_element(By.ID, "slot")).select_by_visible_text("SONG 02")

        def update(number, song):
            stored_before = len(re.findall("song stored", emulator_log()))
            want = song_image_crc(song)
            update = driver.find_element(By.ID, "update")
            wait('"Update" enabled', update.is_enabled)
            driver.execute_script("window.__twTiming = { request: null, lastAck: null, acks: 0 }")
            update.click()
            # The state may still be the last install's "done" until the click is handled.
            wait("the update request", lambda: driver.execute_script("return window.__twTiming.request") is not None)
            wait("the transfer's end", lambda: state() in ("done", "failed"), TRANSFER_S)
            status = driver.find_element(By.ID, "status").get_attribute("textContent")
            if state() != "done" or status != "Completed!":
                fail(f"install {number}: state {state()}, status box {status!r}")
            if not wait_log("song stored", 10, stored_before + 1):
                fail(f"install {number}: the emulator stored no song")
            stored = re.findall(r"^song stored in .*$", emulator_log(), re.M)
            if len(stored) != stored_before + 1:
                fail(f"install {number}: {len(stored) - stored_before} songs stored by one Update")
            if not re.search(rf"^song stored in SONG 02: .* CRC-32 {want}$", stored[-1]):
                fail(f"install {number}: {stored[-1]!r} is not the song image of {os.path.basename(song)} ({want})")
            timing = driver.execute_script("return window.__twTiming")
            if timing["request"] is None or timing["lastAck"] is None:
                fail(f"install {number}: the page's MIDI was not seen: {timing}")
            ms = timing["lastAck"] - timing["request"]
            print(f"install {number} ({os.path.basename(song)}): stored, CRC-32 {want}; "
                  f"Chromium, update request to last acknowledgement: {ms:.0f} ms (floor 2560 ms)")

        open_page()
        choose_song(format0)
        update(1, format0)
        update(2, format0)  # the same page, "Update" again
        driver.refresh()
        open_page()
        choose_song(format1)
        update(3, format1)
        driver.quit()
        driver = None

        # The native program in the same machine, for comparison.
        transfer_log = os.path.join(work, "transfer.log")
        stored_before = len(re.findall("song stored", emulator_log()))
        result = subprocess.run([cli, "install", format0, "--prepare", "--slot", "2", "-p", UNIT,
                                 "--log", transfer_log], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"tunewright-cli install exited {result.returncode}: {result.stdout}{result.stderr}")
        if not wait_log("song stored", 10, stored_before + 1):
            fail("tunewright-cli install stored no song")
        request = last_ack = None
        with open(transfer_log) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if line.startswith("#") or len(fields) < 3:
                    continue
                at = datetime.datetime.fromisoformat(fields[0])
                data = fields[2].upper()
                if fields[1] == "out" and request is None and data.startswith(" ".join("%02X" % b for b in UPDATE_REQUEST)):
                    request = at
                if fields[1] == "in" and data == ACKNOWLEDGE:
                    last_ack = at
        if request is None or last_ack is None:
            fail(f"no update request or acknowledgement in tunewright-cli's log:\n{open(transfer_log).read()}")
        print(f"tunewright-cli install in the same machine, update request to last acknowledgement: "
              f"{(last_ack - request).total_seconds() * 1000:.0f} ms (floor 2560 ms)")
    finally:
        if driver is not None:
            try:
                driver.quit()
            except WebDriverException:
                pass
        for p in processes:
            p.terminate()
            p.wait()


if __name__ == "__main__":
    main()

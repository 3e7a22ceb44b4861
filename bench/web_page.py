#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the web page in a real Chromium (demo mode), printed; nothing is asserted.

- page load to ready: navigation start to the page's first "start" state (the
  WebAssembly core compiled and loaded), on the page's own clock;
- a transfer into the emulated unit, docs/demo-song.mid prepared: the update
  request to the last packet's acknowledgement, as the page stamps them on
  #progress (data-started-at, data-done-at), and "Update" pressed to the
  state "done";
- prepare of a 1 MB format-1 file (bench/web_prepare.mjs's): the file dropped
  to its report shown, and the core's prepare alone in the page, against the
  native `tunewright-cli prepare` run as a process;
- the site's size as a server would send it gzipped (each file, gzip -9).

    xvfb-run -a /usr/bin/python3 bench/web_page.py build/cli/tunewright-cli build/web/site
"""
import gzip
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web', 'browser'))
import harness  # noqa: E402
import songs  # noqa: E402

RUNS = 5

# Installed before the page's own scripts: when each state began, and when "Update" was pressed.
TIMES = '''
window.tunewrightTimes = { states: [], update: [] };
new MutationObserver(() => {
    const state = document.body && document.body.dataset.state, states = window.tunewrightTimes.states;
    if (state && (states.length === 0 || states[states.length - 1][0] !== state))
        states.push([state, performance.now()]);
}).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
document.addEventListener('click', (e) => {
    if (e.target && e.target.id === 'update')
        window.tunewrightTimes.update.push(performance.now());
}, true);
'''


def median_ms(values):
    return '%.1f ms (median of %d; %.1f to %.1f)' % (statistics.median(values), len(values), min(values), max(values))


def first(states, name, after=0.0):
    return next(t for state, t in states if state == name and t >= after)


def site_size(site):
    total_raw = total_gzip = 0
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        if not os.path.isfile(path):
            continue
        with open(path, 'rb') as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        total_raw += len(data)
        total_gzip += packed
        print('  %-28s %8d bytes, gzip %7d' % (name, len(data), packed))
    print('site: %d bytes, %d gzipped (each file gzip -9)' % (total_raw, total_gzip))


def main():
    cli, site_dir = (os.path.abspath(a) for a in sys.argv[1:3])
    why = harness.missing_browser('chromium')
    if why:
        sys.exit(why)
    work = tempfile.mkdtemp(prefix='tunewright-web-bench-')
    big = songs.format_one_file(os.path.join(work, 'one-megabyte.mid'), 1024 * 1024)
    site_size(site_dir)

    site = harness.Site(ROOT, site_dir)
    browser = harness.Chromium(site.origin)
    page = harness.Page(browser, os.path.join(work, 'screens'))
    browser.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': TIMES})
    try:
        loads, transfers, pressed_to_done, drops = [], [], [], []
        for _ in range(RUNS):
            page.open(site.url())
            times = browser.script('return window.tunewrightTimes')
            loads.append(first(times['states'], 'start'))

            page.click('demo')
            page.choose_file(os.path.join(ROOT, songs.DEMO_SONG))
            page.wait_for_state('ready')
            page.choose_slot('SONG 02')
            page.click('update')
            page.wait_for_state('done', 'failed', timeout=120)
            times = browser.script('return window.tunewrightTimes')
            pressed = times['update'][-1]
            pressed_to_done.append(first(times['states'], 'done', pressed) - pressed)
            stamps = browser.script('return { ...document.getElementById("progress").dataset }')
            transfers.append(float(stamps['doneAt']) - float(stamps['startedAt']))

            # The big file dropped: from the drop to its report on the page.
            page.open(site.url())
            browser.script('document.getElementById("song-report").textContent = ""')
            start = browser.script('return performance.now()')
            page.drop_file(big)
            page.wait_for_text('song-report', lambda text: text.strip(), timeout=120)
            drops.append(browser.script('return performance.now()') - start)

        print('page load to ready: ' + median_ms(loads))
        print('transfer, update request to last acknowledgement (demo song, SONG 02): ' + median_ms(transfers))
        print('transfer, Update pressed to the state "done": ' + median_ms(pressed_to_done))
        print('1 MB file dropped to its report shown (read, prepare, report; polled every 50 ms): ' + median_ms(drops))
        with open(big, 'rb') as f:
            in_page = browser.async_script(PREPARE_IN_PAGE, f.read().hex(), 20)
        print('1 MB prepare in the page, the core alone (%s): %s' % (in_page['report'], median_ms(in_page['times'])))
    finally:
        browser.quit()
        site.close()

    native = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([cli, 'prepare', big, os.path.join(work, 'out.mid')], capture_output=True, check=False)
        native.append((time.perf_counter() - start) * 1000)
    print('1 MB prepare, native tunewright-cli prepare as a process: ' + median_ms(native))


# The core's prepare, imported as the page imports it, on the file's bytes.
PREPARE_IN_PAGE = '''
const [hex, runs, done] = arguments;
const bytes = Uint8Array.from(hex.match(/../g), (h) => parseInt(h, 16));
(async () => {
    const api = await import('./core-api.mjs');
    const core = await TunewrightCore();
    const report = api.prepare(core, bytes).report.split('\\n').find((line) => line.startsWith('Events: '));
    const times = [];
    for (let i = 0; i < runs; ++i) {
        const start = performance.now();
        api.prepare(core, bytes);
        times.push(performance.now() - start);
    }
    done({ times, report });
})().catch((e) => done({ times: [], report: String(e) }));
'''

if __name__ == '__main__':
    main()

// SPDX-License-Identifier: GPL-3.0-or-later
// Why the page cannot have MIDI, in words with what to do, for each place and
// browser it may be opened in; and the port lists kept current.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { accessProblem, placeProblem } from '../../web/page/connect.mjs';
import { arrivalTime, choosePort, goneProblem, openProblem, portList } from '../../web/page/ports.mjs';

const agents = {
    chrome: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    edge: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91',
    firefox: 'Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0',
    safari: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Safari/605.1.15',
    chromeOnIphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1',
    firefoxOnIpad: 'Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/121.0 Mobile/15E148 Safari/605.1.15',
    other: 'SomeBrowser/1.0',
};

describe('the place the page was opened from, before asking', () => {
    // [where, hasWebMidi, agent, what the text must say ('' for nothing wrong)]
    const cases = [
        ['https://example.org', true, 'chrome', ''],
        ['http://localhost:8123', true, 'chrome', ''],
        ['http://127.0.0.1:8123', true, 'firefox', ''],
        ['http://[::1]:8123', true, 'edge', ''],
        ['file:///home/me/site/index.html', false, 'chrome', /opened from a file \(file:\/\/\).*https:\/\/.*http:\/\/localhost.*scripts\/web\.sh/],
        ['file:///home/me/site/index.html', true, 'firefox', /opened from a file/],
        ['http://192.168.1.20:8123', false, 'chrome', /plain http:\/\/ address \(192\.168\.1\.20\).*https:\/\/.*http:\/\/localhost/],
        ['http://music.example.org', true, 'firefox', /plain http:\/\/ address \(music\.example\.org\)/],
        ['https://example.org', false, 'safari', /Safari.*no Web MIDI.*Chrome, Edge or Firefox.*desktop program/],
        ['https://example.org', false, 'chromeOnIphone', /iPhone or iPad.*Chrome, Edge or Firefox on a computer/],
        ['https://example.org', false, 'firefoxOnIpad', /iPhone or iPad/],
        ['https://example.org', false, 'other', /^This browser cannot talk to MIDI devices.*desktop program/],
    ];
    for (const [where, hasWebMidi, agent, expected] of cases)
        test(`${where}, ${agent}${hasWebMidi ? '' : ' without Web MIDI'}`, () => {
            const { protocol, hostname } = new URL(where);
            const text = placeProblem({ protocol, hostname, hasWebMidi, userAgent: agents[agent] });
            if (expected === '')
                assert.equal(text, '');
            else
                assert.match(text, expected);
        });
});

describe('a refused request, after asking', () => {
    const error = (name, message = '') => Object.assign(new Error(message), { name });
    // [error, agent, what the text must say]
    const cases = [
        [error('NotAllowedError', 'Permission to use Web MIDI API was not granted.'), 'chrome',
            /^MIDI access with SysEx was refused for this page\..*"MIDI device control & reprogram".*Allow.*reload/],
        [error('SecurityError'), 'edge', /^MIDI access with SysEx was refused/],
        [error('SecurityError', 'WebMIDI requires a site permission add-on to activate'), 'firefox',
            /site permission add-on.*while a MIDI device is connected.*"Continue to Installation"/],
        [error('NotAllowedError'), 'firefox', /site permission add-on/],
        [error('InvalidStateError', 'Platform dependent initialization failed.'), 'chrome',
            /^The browser could not reach this computer's MIDI system \(Platform dependent initialization failed\.\)\. On Linux.*ALSA sequencer/],
        [error('AbortError'), 'chrome', /could not reach this computer's MIDI system\. On Linux/],
        [error('NotSupportedError'), 'chrome', /does not let pages send SysEx/],
        [error('TypeError', 'something odd'), 'chrome', /^MIDI access failed \(something odd\)\. Reload/],
        [undefined, 'chrome', /^MIDI access failed\. Reload/],
    ];
    for (const [e, agent, expected] of cases)
        test(`${e?.name ?? 'nothing'} in ${agent}`, () => {
            assert.match(accessProblem(e, { userAgent: agents[agent] }), expected);
        });
});

describe('the port lists', () => {
    const map = (...ports) => new Map(ports.map((p) => [p.id, p]));
    const port = (id, name, state = 'connected') => ({ id, name, state });

    test('list what is there, in the browser\'s order, without disconnected ports', () => {
        assert.deepEqual(portList(map(port('a', 'Midi Through'), port('b', 'VT9R', 'disconnected'), port('c', 'USB MIDI 1'))),
            [{ id: 'a', name: 'Midi Through' }, { id: 'c', name: 'USB MIDI 1' }]);
    });

    test('keep the chosen port while it is there, else pick the unit\'s, else none', () => {
        const list = [{ id: 'a', name: 'Midi Through' }, { id: 'b', name: 'VT9R Emulator' }, { id: 'c', name: 'USB MIDI 1' }];
        const cases = [
            [list, 'c', 'c'],
            [list, 'gone', 'b'],
            [list, '', 'b'],
            [list, undefined, 'b'],
            [list.filter((p) => p.id !== 'b'), 'gone', ''],
            [[], 'a', ''],
        ];
        for (const [ports, chosen, expected] of cases)
            assert.equal(choosePort(ports, chosen), expected, `${JSON.stringify(ports.map((p) => p.id))} with ${chosen}`);
    });

    test('a message\'s arrival is its timestamp when that is on the page\'s clock', () => {
        const now = 5000;
        const cases = [[4990.5, 4990.5], [0, now], [undefined, now], [NaN, now], [1.7e12, now], [-3, now]];
        for (const [stamp, expected] of cases)
            assert.equal(arrivalTime(stamp, now), expected, String(stamp));
    });

    test('a port that cannot be opened or went away is named, with what to do', () => {
        assert.match(openProblem('output', 'USB MIDI 1', Object.assign(new Error('Port is busy'), { name: 'InvalidAccessError' })),
            /^The MIDI output "USB MIDI 1" could not be opened \(Port is busy\)\. Another program may be using it.*Windows.*choose the output again\.$/);
        assert.match(goneProblem('input', 'VT9R', true), /^The MIDI input "VT9R" went away in the middle of the transfer .*press Update/);
        assert.doesNotMatch(goneProblem('input', 'VT9R', false), /transfer|Update/);
    });
});

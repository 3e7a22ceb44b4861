// SPDX-License-Identifier: GPL-3.0-or-later
// The page's transfer driver and its emulated unit's link, on the core's
// Session and Unit, with time only moving when the test says: a whole install
// ends as the native `install --prepare --demo` does, faults and silences end
// it with words, and nothing starts a second transfer during one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test, before } from 'node:test';

import { prepare, Session, Unit } from '../../web/core/core-api.mjs';
import { DemoLink } from '../../web/page/demo.mjs';
import { progressText } from '../../web/page/format.mjs';
import { TransferDriver } from '../../web/page/transfer.mjs';
import { FakeClock } from './fake-clock.mjs';
import { loadCore, nativeEmulatorLines, sourceDir } from './support.mjs';

let core;
before(async () => { core = await loadCore(); });

const demoSong = path.join(sourceDir, 'docs/demo-song.mid');

// The page's pieces as app.mjs puts them together, on a fake clock. `sends`
// records every message the driver handed the link, with the time it did.
function rig ({ faults = [], slot = 1, song = demoSong } = {}) {
    const clock = new FakeClock();
    const session = new Session(core), unit = new Unit(core);
    for (const fault of faults)
        unit.addFault(fault);
    const lines = [], sends = [], progress = [];
    const driver = new TransferDriver({ session, clock,
        onChange: (d) => progress.push({ packets: d.packetsSent, text: progressText(d.packetsSent, d.secondsLeft) }) });
    // `deaf`: the page's input is gone, the unit's answers reach nobody.
    const state = { deaf: false };
    const demo = new DemoLink({ unit, clock, deliver: (bytes, arrival) => state.deaf || driver.receive(bytes, arrival), log: (l) => lines.push(...l) });
    const link = {
        name: demo.name,
        send (bytes, at) {
            sends.push({ bytes: Uint8Array.from(bytes), at, now: clock.now() });
            demo.send(bytes, at);
        },
        silence: (ms) => demo.silence(ms),
    };

    const prepared = prepare(core, fs.readFileSync(song));
    assert.ok(prepared.ok, prepared.problem);
    assert.ok(session.load(prepared.file).ok);
    session.setSlot(slot);
    driver.setLink(link);

    const finish = (until) => clock.runUntil(() => ! driver.transmitting, until);
    const free = () => {
        demo.close();
        session.free();
        unit.free();
    };
    return { clock, session, unit, driver, demo, link, lines, sends, progress, finish, free, state };
}

// Runs `use` on a fresh rig, which is freed after, whether it passed or not.
function withRig (options, use) {
    if (typeof options === 'function')
        [options, use] = [{}, options];
    const r = rig(options);
    try {
        return use(r);
    } finally {
        r.free();
    }
}

const isPacket = (bytes) => bytes.length === 83 && bytes[4] === 0x06;   // F0 42 23 73 06 ...

test('a whole install into the emulated unit ends as the native demo with --prepare, the slot holding the session\'s song image', () => {
    withRig((r) => {
        assert.equal(r.driver.start(), true);
        assert.ok(r.finish());

        assert.equal(r.driver.state, 'done');
        assert.equal(r.driver.status, 'Completed!');
        assert.equal(r.driver.message, '');
        assert.equal(r.driver.packetsSent, 256);
        assert.deepEqual(Buffer.from(r.unit.slot(1)), Buffer.from(r.session.songImage()));
        assert.deepEqual(r.lines, nativeEmulatorLines(demoSong, '-s', '2', '--prepare'));
        assert.ok(r.driver.doneAt > r.driver.pressedAt);
    });
});

test('each packet goes out 10 ms after the acknowledgement by the send\'s time, and progress counts down', () => {
    withRig((r) => {
        r.driver.start();
        r.finish();
        const packets = r.sends.filter((s) => isPacket(s.bytes));
        assert.equal(packets.length, 256);
        for (const p of packets)
            assert.equal(p.at, p.now + 10, 'due the pause after the acknowledgement, which arrived at the send');
        const others = r.sends.filter((s) => ! isPacket(s.bytes));
        for (const s of others)
            assert.equal(s.at, s.now, 'replies are due at once');

        // The emulated unit answers at once, so each packet takes the pause: 128 left at 10 ms each.
        assert.ok(r.progress.some((p) => p.text === '128 of 256 packets, about 2 s left'), JSON.stringify(r.progress.slice(120, 130)));
        assert.equal(r.progress.at(-1).text, '256 of 256 packets');
    });
});

describe('a unit that answers an error or falls silent ends the transfer with words', () => {
    const cases = [
        { fault: 'status:40:6', state: 'failed', status: 'CheckSum Error!', message: /error code 6 \(CheckSum Error!\).*Press Update/ },
        { fault: 'status:start:4', state: 'failed', status: 'Select SONG No.', message: /error code 4/ },
        { fault: 'restart:99', state: 'done', status: 'Completed!', message: /^$/ },
        { fault: 'silent:40', state: 'failed', status: /^Transmit/, message: /^No answer from the unit for 10 s, in the middle of the transfer\./, silent: true },
        // The status box says "Completed!" once the last packet is out, as the window's does.
        { fault: 'silent:255', state: 'failed', status: 'Completed!',
            message: /^"Completed!" means all 256 packets were sent, but the unit did not confirm the last packet within 10 s, so the song may not be stored/, silent: true },
    ];
    for (const { fault, state, status, message, silent } of cases)
        test(fault, () => {
            withRig({ faults: [fault] }, (r) => {
                r.driver.start();
                assert.ok(r.finish());
                assert.equal(r.driver.state, state);
                if (status instanceof RegExp)
                    assert.match(r.driver.status, status);
                else
                    assert.equal(r.driver.status, status);
                assert.match(r.driver.message, message);
                assert.deepEqual(r.lines, nativeEmulatorLines(demoSong, '-s', '2', '--prepare', '--demo-fault', fault));
                if (silent)
                    assert.equal(r.clock.now(), r.sends.at(-1).now + 10000, 'the watchdog fires 10 s after the last message arrived');
            });
        });
});

test('other traffic on the input (active sensing, a keyboard) does not keep a silent unit\'s transfer waiting', () => {
    withRig({ faults: ['silent:40'] }, (r) => {
        let heard = 0;
        const chatter = () => {
            r.driver.receive(Uint8Array.of(0xfe), r.clock.now());
            r.driver.receive(Uint8Array.of(0x90, 60, 100), r.clock.now());
            r.driver.receive(Uint8Array.of(0xf0, 0x7e, 0x7f, 0x06, 0x02, 0xf7), r.clock.now());
            heard += 3;
            r.clock.setTimeout(chatter, 300);
        };
        chatter();
        r.driver.start();
        assert.ok(r.clock.runUntil(() => ! r.driver.transmitting, r.clock.now() + 60000));
        assert.match(r.driver.message, /^No answer from the unit for 10 s/);
        assert.equal(r.clock.now(), r.sends.at(-1).now + 10000);
        assert.ok(heard > 100);
    });
});

test('no answer at all: the watchdog gives up after 10 s, before the transfer began', () => {
    const clock = new FakeClock();
    const session = new Session(core);
    try {
        session.load(prepare(core, fs.readFileSync(demoSong)).file);
        session.setSlot(0);
        const driver = new TransferDriver({ session, clock });
        const sent = [];
        driver.setLink({ name: 'Nobody', send: (bytes) => sent.push(bytes) });
        driver.start();

        clock.advance(9999);
        assert.equal(driver.state, 'transmitting');
        clock.advance(1);
        assert.equal(driver.state, 'failed');
        assert.match(driver.message, /^No answer from the unit for 10 s\. Check that the chosen input and output are the unit's/);
        assert.ok(sent.length >= 1, 'the update request went out');
    } finally {
        session.free();
    }
});

test('the emulated unit left waiting on the page answers status 7 when the watchdog tells it of the silence', () => {
    // The page stops sending after the unit's first request: its link swallows the reply.
    withRig((r) => {
        const swallowed = [];
        r.link.send = (bytes) => swallowed.push(bytes);
        r.driver.start();
        r.demo.send(swallowed.shift(), r.clock.now());     // only the update request reaches the unit
        assert.ok(r.finish());
        assert.ok(r.unit.awaitsProgram === false);
        assert.equal(r.lines.at(-1), 'error: no message from the program for 10000 ms; answering status 7 (timeout)');
        r.clock.advance(10);
        assert.equal(r.driver.status, 'Timeout Error!');
    });
});

describe('one transfer at a time', () => {
    test('a second "Update" during a transfer starts nothing, however soon it comes', () => {
        withRig((r) => {
            assert.equal(r.driver.start(), true);
            assert.equal(r.driver.start(), false, 'in the same turn');
            r.clock.advance(500);
            assert.equal(r.driver.transmitting, true);
            assert.equal(r.driver.start(), false, 'in the middle of the packets');
            assert.ok(r.finish());
            assert.equal(r.driver.state, 'done');
            assert.equal(r.lines.filter((l) => l.startsWith('update request received')).length, 1, r.lines.join('\n'));
            assert.equal(r.driver.start(), true, 'once it is over, Update works again');
        });
    });

    test('without a link "Update" starts nothing', () => {
        withRig((r) => {
            r.driver.lose('');
            assert.equal(r.driver.start(), false);
            assert.equal(r.driver.state, 'idle');
        });
    });
});

describe('the port going away in the middle of a transfer', () => {
    const ways = {
        'told by the port list': (r) => r.driver.lose('The MIDI output "X" went away in the middle of the transfer.'),
        'found by a send that throws': (r) => {
            r.link.send = () => { throw new Error('InvalidStateError: port is disconnected'); };
        },
    };
    for (const [name, loseIt] of Object.entries(ways))
        test(name, () => {
            withRig((r) => {
                r.driver.start();
                r.clock.runUntil(() => r.driver.packetsSent >= 20);
                const sentBefore = r.sends.length;
                loseIt(r);
                r.clock.advance(60000);

                assert.equal(r.driver.state, 'failed');
                assert.match(r.driver.message, /went away|Sending to "VT9R \(emulated, in this page\)" failed \(InvalidStateError/);
                assert.equal(r.sends.length, sentBefore, 'nothing more went to the old link');
                assert.equal(r.driver.link, null);
                assert.ok(r.driver.packetsSent < 256);
            });
        });

    test('the input going away ends the transfer but keeps the output, so Update works once it is back', () => {
        withRig((r) => {
            r.driver.start();
            r.clock.runUntil(() => r.driver.packetsSent >= 20);
            r.state.deaf = true;
            r.driver.interrupt('The MIDI input "X" went away in the middle of the transfer.');
            assert.equal(r.driver.state, 'failed');
            assert.equal(r.driver.message, 'The MIDI input "X" went away in the middle of the transfer.');
            assert.equal(r.driver.link, r.link);

            r.clock.advance(60000);     // nothing times out over it
            assert.equal(r.driver.state, 'failed');
            assert.equal(r.driver.message, 'The MIDI input "X" went away in the middle of the transfer.');
            assert.ok(r.driver.packetsSent < 256);

            r.state.deaf = false;
            assert.equal(r.driver.start(), true);
            assert.ok(r.finish());
            assert.equal(r.driver.state, 'done');
            assert.deepEqual(Buffer.from(r.unit.slot(1)), Buffer.from(r.session.songImage()));
        });
    });
});

describe('outside a transfer, acknowledgements from the unit send nothing and change no outcome', () => {
    const acknowledge = Uint8Array.of(0xf0, 0x42, 0x23, 0x73, 0x05, 0x00, 0xf7);
    // Each leaves the driver outside a transfer, in the state it expects to keep.
    const cases = {
        'a stray one before any Update': { state: 'idle', message: /^$/, setUp: () => {} },
        'late ones after the 10 s silence in the middle of the transfer': {
            state: 'failed', message: /^No answer from the unit for 10 s, in the middle of the transfer/,
            setUp: (r) => {
                r.driver.start();
                r.clock.runUntil(() => r.driver.packetsSent >= 5);
                r.state.deaf = true;
                r.clock.advance(10000);
            },
        },
        'late ones after the input went away': {
            state: 'failed', message: /^The MIDI input "X" went away/,
            setUp: (r) => {
                r.driver.start();
                r.clock.runUntil(() => r.driver.packetsSent >= 5);
                r.state.deaf = true;
                r.driver.interrupt('The MIDI input "X" went away in the middle of the transfer.');
            },
        },
        'late ones after a finished transfer': { state: 'done', message: /^$/, setUp: (r) => { r.driver.start(); r.finish(); } },
    };
    for (const [name, { state, message, setUp }] of Object.entries(cases))
        test(name, () => {
            withRig((r) => {
                setUp(r);
                assert.equal(r.driver.state, state);
                const sentBefore = r.sends.length, packetsBefore = r.driver.packetsSent;
                for (let i = 0; i < 300; ++i) {
                    r.driver.receive(acknowledge, r.clock.now());
                    r.clock.advance(20);
                }
                assert.equal(r.sends.length, sentBefore, 'nothing went out');
                assert.equal(r.driver.state, state);
                assert.match(r.driver.message, message);
                assert.equal(r.driver.packetsSent, packetsBefore);
                assert.equal(r.session.transmitting, false);
            });
        });
});

test('an abandoned session sends no packet for a late acknowledgement, and the next Update starts from packet 0', () => {
    withRig((r) => {
        r.driver.start();
        r.clock.runUntil(() => r.driver.packetsSent >= 5);
        r.state.deaf = true;
        r.clock.advance(30);
        assert.ok(r.session.transmitting);
        r.session.abandon();
        assert.equal(r.session.transmitting, false);
        const actions = r.session.receive(Uint8Array.of(0xf0, 0x42, 0x23, 0x73, 0x05, 0x00, 0xf7), r.clock.now());
        assert.deepEqual(actions.filter((a) => a.kind === 'send'), []);

        r.state.deaf = false;
        r.clock.advance(10000);
        assert.equal(r.driver.start(), true);
        assert.ok(r.finish());
        assert.equal(r.driver.state, 'done');
        assert.deepEqual(Buffer.from(r.unit.slot(1)), Buffer.from(r.session.songImage()));
    });
});

test('the emulated unit takes a message at the time its send carries, and answers later, never from inside the send, stamped when it sent it', () => {
    const clock = new FakeClock();
    const unit = new Unit(core);
    const delivered = [], lines = [];
    const link = new DemoLink({ unit, clock, deliver: (bytes, arrival) => delivered.push({ bytes: Array.from(bytes), arrival }), log: (l) => lines.push(...l) });
    try {
        const updateRequest = [0xf0, 0x42, 0x23, 0x73, 0x00, 0x20, 0xf7];
        const start = clock.now();
        link.send(updateRequest, start + 10);
        assert.deepEqual(lines, [], 'not before its time');
        clock.advance(9);
        assert.deepEqual(lines, [], 'not before its time');
        assert.ok(clock.runUntil(() => lines.length > 0));
        assert.equal(clock.now(), start + 10);
        assert.deepEqual(lines, ['update request received; asking for the song slot']);
        assert.deepEqual(delivered, [], 'the answer comes in a later turn');
        clock.stall(5);
        assert.ok(clock.runUntil(() => delivered.length > 0));
        assert.equal(clock.now(), start + 15);
        assert.deepEqual(delivered, [{ bytes: [0xf0, 0x42, 0x23, 0x73, 0x01, 0xf7], arrival: start + 10 }],
            'stamped when the unit sent it, not when the page got round to it');

        link.close();
        assert.throws(() => link.send(updateRequest, clock.now()), /gone/);
    } finally {
        link.close();
        unit.free();
    }
});

// SPDX-License-Identifier: GPL-3.0-or-later
// "Try without a unit": the core's handshake installs a song into the core's
// emulated unit, which ends as the native demo's does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test, before } from 'node:test';

import { Session, Unit } from '../../web/core/core-api.mjs';
import { loadCore, nativeEmulatorLines, runNative, sourceDir, tempDir } from './support.mjs';

let core;
before(async () => { core = await loadCore(); });

const demoSong = path.join(sourceDir, 'docs/demo-song.mid');

// Carries messages both ways until neither side has anything to send, as the
// page does with its timers: { unitLines, statuses, session, unit }.
function install (song, slot, faults = []) {
    const session = new Session(core), unit = new Unit(core);
    const unitLines = [], statuses = [];
    const toUnit = [];
    let now = 0;

    const follow = (actions) => {
        for (const a of actions) {
            if (a.kind === 'send')
                toUnit.push(a.bytes);
            else if (a.kind === 'status')
                statuses.push(a.text);
        }
    };

    for (const fault of faults)
        unit.addFault(fault);
    session.load(fs.readFileSync(song));
    session.setSlot(slot);
    follow(session.setOutputOpen(true, now));
    follow(session.pressUpdate(now));

    while (toUnit.length > 0) {
        const { answers, lines } = unit.receive(toUnit.shift());
        unitLines.push(...lines);
        for (const answer of answers)
            follow(session.receive(answer, now += 1));
    }

    return { unitLines, statuses, session, unit };
}

test('the demo song ends in SONG 02 as in the native demo, byte for byte', () => {
    const { unitLines, statuses, session, unit } = install(demoSong, 1);
    try {
        assert.deepEqual(unitLines, nativeEmulatorLines(demoSong, '-s', '2'));
        assert.equal(unitLines.at(-1), 'song stored in SONG 02: 1639 bytes, CRC-32 0x70E7E815');
        assert.equal(statuses.at(-1), 'Completed!');

        const image = path.join(tempDir(), 'song.bin');
        assert.equal(runNative('convert', demoSong, '--song-image', image).status, 0);
        assert.deepEqual(Buffer.from(unit.slot(1)), fs.readFileSync(image));
        assert.equal(unit.slot(0), null);
        assert.equal(session.packetsSent, 256);
    } finally {
        session.free();
        unit.free();
    }
});

test('faults end the transfer as in the native demo', async (t) => {
    const cases = [
        { fault: 'status:40:6', status: 'CheckSum Error!' },
        { fault: 'status:start:4', status: 'Select SONG No.' },
        { fault: 'restart:99', status: 'Completed!' },
    ];
    for (const { fault, status } of cases)
        await t.test(fault, () => {
            const { unitLines, statuses, session, unit } = install(demoSong, 1, [fault]);
            try {
                assert.deepEqual(unitLines, nativeEmulatorLines(demoSong, '-s', '2', '--demo-fault', fault));
                assert.equal(statuses.at(-1), status);
            } finally {
                session.free();
                unit.free();
            }
        });
});

test('a unit left waiting times out with status 7, and the handshake shows it', () => {
    // The program goes quiet after the data start: nothing answers the unit's first acknowledgement.
    const session = new Session(core), unit = new Unit(core);
    try {
        session.load(fs.readFileSync(demoSong));
        session.setSlot(0);
        assert.equal(unit.timeOut(2000).answers.length, 0, 'nothing under way yet');

        const send = (actions) => actions.filter((a) => a.kind === 'send').map((a) => a.bytes);
        let pending = [...send(session.setOutputOpen(true)), ...send(session.pressUpdate())];
        while (pending.length > 0) {
            const { answers } = unit.receive(pending.shift());
            if (answers.some((m) => m[4] === 0x05))
                break;                                  // the first DeviceStatus: stop here
            for (const answer of answers)
                pending.push(...send(session.receive(answer)));
        }

        assert.ok(unit.awaitsProgram);
        const { answers, lines } = unit.timeOut(2000);
        assert.deepEqual(lines, ['error: no message from the program for 2000 ms; answering status 7 (timeout)']);
        assert.deepEqual(Array.from(answers[0]), [0xf0, 0x42, 0x23, 0x73, 0x05, 0x07, 0xf7]);
        const actions = session.receive(answers[0]);
        assert.deepEqual(actions.filter((a) => a.kind === 'status').map((a) => a.text), ['Timeout Error!']);
        assert.ok(! unit.awaitsProgram);
    } finally {
        session.free();
        unit.free();
    }
});

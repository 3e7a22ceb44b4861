// SPDX-License-Identifier: GPL-3.0-or-later
// The WebAssembly core's handshake answers a scripted unit exactly as the
// desktop's does: the same bytes, pauses, status texts and transfer events.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test, before } from 'node:test';

import { Session } from '../../web/core/core-api.mjs';
import { loadCore, nativeTranscript, sourceDir } from './support.mjs';

let core;
before(async () => { core = await loadCore(); });

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
const fromHex = (words) => Uint8Array.from(words, (w) => parseInt(w, 16));
const acknowledge = fromHex(['f0', '42', '23', '73', '05', '00', 'f7']);

function lineOf (action) {
    switch (action.kind) {
    case 'send': return `send ${hex(action.bytes)}`;
    case 'status': return `status [${action.text}]`;
    case 'pause': return `pause ${action.milliseconds}`;
    default: return `event ${action.event} ${action.packetsSent} ${action.statusCode}`;
    }
}

// The script's steps on the core (the language of handshake_transcript.cpp):
// the transcript, and every action with the time its step arrived.
function coreTranscript (script) {
    const session = new Session(core);
    const lines = [], timed = [];
    let clock = 1000;
    const take = (actions, arrival) => {
        for (const a of actions) {
            lines.push(lineOf(a));
            timed.push({ ...a, arrival });
        }
    };

    try {
        for (const line of script.split('\n').filter((l) => l.trim() !== '')) {
            const [command, ...words] = line.trim().split(/\s+/);
            clock += 100;
            if (command === 'load')
                lines.push(`loaded [${session.load(fs.readFileSync(path.join(sourceDir, words[0]))).status}]`);
            else if (command === 'slot')
                session.setSlot(Number(words[0]));
            else if (command === 'output')
                take(session.setOutputOpen(words[0] === 'open', clock), clock);
            else if (command === 'update')
                take(session.pressUpdate(clock), clock);
            else if (command === 'recv')
                take(session.receive(fromHex(words), clock), clock);
            else if (command === 'acks')
                for (let i = 0; i < Number(words[0]); ++i, clock += 20)
                    take(session.receive(acknowledge, clock), clock);
            else
                throw new Error(`unknown step: ${line}`);
        }
        return { lines, timed };
    } finally {
        session.free();
    }
}

const begin = `load docs/demo-song.mid
output open
slot 1
update
recv F0 42 23 73 01 F7
recv F0 42 23 73 03 F7
`;

// Scripts of user actions and unit messages, each a path the handshake takes.
const scripts = {
    'a whole transfer to SONG 02, and an acknowledgement after the last packet':
        `${begin}acks 257\n`,
    'a checksum error at packet 40 stops the sending':
        `${begin}acks 40\nrecv F0 42 23 73 05 06 F7\nacks 2\n`,
    'every status code the unit may send':
        `${begin}acks 3\n${Array.from({ length: 12 }, (_, c) => `recv F0 42 23 73 05 ${c.toString(16)} F7`).join('\n')}\n`,
    'no slot chosen: no request is answered':
        'load docs/demo-song.mid\nupdate\noutput open\nslot -1\nupdate\nrecv F0 42 23 73 01 F7\nrecv F0 42 23 73 03 F7\nacks 1\nslot 3\nupdate\n',
    'the output gone mid-transfer: no packet is skipped once it is back':
        `${begin}acks 5\noutput closed\nacks 2\nupdate\nrecv F0 42 23 73 03 F7\noutput open\nacks 2\n`,
    'a load during a transfer ends its sending':
        `${begin}acks 3\nload docs/demo-song.mid\nacks 2\n`,
    'a second data start request starts again from packet 0':
        `${begin}acks 4\nslot 2\nrecv F0 42 23 73 03 F7\nacks 2\n`,
    'messages that are not the unit\'s, cut off or of other functions':
        `${begin}recv 90 3C 40\nrecv F0 42 23\nrecv F0 42 23 73\nrecv F0 42 23 73 05\nrecv F0 42 23 74 05 00 F7\n`
        + 'recv F0 42 23 73 06 01 F7\nrecv F0 42 23 73 00 20 F7\nrecv F0 42 23 73 7F\nrecv F0 F7\nacks 1\n',
};

describe('handshake matches the desktop\'s', () => {
    for (const [name, script] of Object.entries(scripts))
        test(name, () => {
            assert.deepEqual(coreTranscript(script).lines, nativeTranscript(script));
        });
});

test('replies are due at once, each packet the pause after its acknowledgement', () => {
    const { timed } = coreTranscript(`${begin}acks 3\n`);
    const sends = timed.filter((a) => a.kind === 'send');

    assert.equal(sends.length, 7);
    for (const reply of sends.slice(0, 4))
        assert.equal(reply.at, reply.arrival);
    for (const packet of sends.slice(4))
        assert.equal(packet.at, packet.arrival + 10);
});

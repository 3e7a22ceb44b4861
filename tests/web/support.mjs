// SPDX-License-Identifier: GPL-3.0-or-later
// What the Node tests of the WebAssembly core share: where things are, the
// core itself, and running the native command line for comparison.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = process.env.TUNEWRIGHT_SOURCE_DIR
    ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const coreDir = process.env.TUNEWRIGHT_WEB_CORE_DIR ?? path.join(sourceDir, 'build/web');
export const nativeCli = process.env.TUNEWRIGHT_CLI ?? path.join(sourceDir, 'build/cli/tunewright-cli');
// Debian's, which has python3-mido, before any other python3 on PATH.
const python = process.env.TUNEWRIGHT_MIDO_PYTHON ?? (fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');

// Emscripten 3.1.6's glue fetches its .wasm when fetch exists, which fails on
// a file path in Node 20: the bytes are handed over instead.
export async function loadCore () {
    const factory = createRequire(import.meta.url)(path.join(coreDir, 'tunewright-core.js'));
    return factory({ wasmBinary: fs.readFileSync(path.join(coreDir, 'tunewright-core.wasm')) });
}

export function tempDir () {
    return fs.mkdtempSync(path.join(os.tmpdir(), 'tunewright-web-'));
}

// The native program's run: { status, stdout, stderr }.
export function runNative (...args) {
    const run = spawnSync(nativeCli, args, { encoding: 'utf8' });
    if (run.error)
        throw run.error;
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// Songs like the ones people save from DAWs, made by tests/cli/real_looking_songs.py;
// none when python3-mido is missing.
export function realLookingSongs (seed, count) {
    const dir = tempDir();
    const script = `import sys; sys.path.insert(0, ${JSON.stringify(path.join(sourceDir, 'tests/cli'))})
import real_looking_songs as r
for name, data in r.song_set(${seed}, ${count}):
    open(${JSON.stringify(dir)} + '/' + name, 'wb').write(data)`;
    const run = spawnSync(python, ['-c', script], { encoding: 'utf8' });
    if (run.status !== 0)
        return [];
    return fs.readdirSync(dir).sort().map((name) => path.join(dir, name));
}

export function fixtureSongs () {
    const corpus = path.join(sourceDir, 'fuzz/corpus/song');
    return [path.join(sourceDir, 'docs/demo-song.mid'),
        ...fs.readdirSync(corpus).sort().map((name) => path.join(corpus, name))];
}

// The desktop's handshake run on SCRIPT (tests/web/handshake_transcript.cpp): its lines.
export function nativeTranscript (script) {
    const program = process.env.TUNEWRIGHT_HANDSHAKE_TRANSCRIPT
        ?? path.join(sourceDir, 'build/tests/web/tunewright_handshake_transcript');
    const run = spawnSync(program, [], { input: script, encoding: 'utf8', cwd: sourceDir });
    if (run.error)
        throw run.error;
    if (run.status !== 0)
        throw new Error(`${program}: ${run.stderr}`);
    return run.stdout.split('\n').slice(0, -1);
}

// What the native demo's emulated unit logged while `tunewright-cli install --demo` ran with ARGS.
export function nativeEmulatorLines (...args) {
    const run = runNative('install', ...args, '--demo');
    return run.stderr.split('\n').filter((l) => l.startsWith('emulator: ')).map((l) => l.slice('emulator: '.length));
}

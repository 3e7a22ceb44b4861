# SPDX-License-Identifier: GPL-3.0-or-later
"""The files the browser tests give the page, and what the native command line makes of them."""
import os
import random
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'cli'))
import real_looking_songs  # noqa: E402  (tests/cli: songs shaped like a DAW's, made with mido)

FORMAT_1 = 'fuzz/corpus/prepare/seed0-format1-div96.mid'
DEMO_SONG = 'docs/demo-song.mid'


def too_large_song(path):
    """A format-1 song three times what the unit keeps: it fits only cut (--cut-to-fit)."""
    song = real_looking_songs.make_song(random.Random(7), division=480, bars=120, parts=8)
    with open(path, 'wb') as f:
        f.write(real_looking_songs.without_running_status(song))
    return path


def not_midi(path):
    with open(path, 'w') as f:
        f.write('Track list for Saturday\n1. Intro\n2. Verse\n')
    return path


def _var_len(out, value):
    if value >= 128 * 128:
        out.append(0x80 | (value >> 14))
    if value >= 128:
        out.append(0x80 | ((value >> 7) & 0x7F))
    out.append(value & 0x7F)


def format_one_file(path, at_least):
    """bench/web_prepare.mjs's file (PrepareBench.cpp's formatOneFile): 8 tracks of eighth notes,
    a controller every bar, AT_LEAST bytes long."""
    tracks, per_track = 8, at_least // 8
    data = bytearray(b'MThd\0\0\0\6\0\1') + tracks.to_bytes(2, 'big') + (480).to_bytes(2, 'big')
    for t in range(tracks):
        track = bytearray(b'\0\xFF\x03\x06Track') + bytes([0x31 + t])
        if t == 0:
            track += bytes([0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8])
        i = 0
        while len(track) < per_track:
            key = 40 + (i * 7 + t * 5) % 40
            _var_len(track, 0 if i == 0 else 10 + i % 7)
            track += bytes([0x90 | t, key, 100])
            _var_len(track, 220 + i % 11)
            track += bytes([0x90 | t, key, 0])
            if i % 8 == 0:
                _var_len(track, 0)
                track += bytes([0xB0 | t, 11, i % 128])
            i += 1
        track += b'\0\xFF\x2F\0'
        data += b'MTrk' + len(track).to_bytes(4, 'big') + track
    with open(path, 'wb') as f:
        f.write(data)
    return path


class Native:
    """tunewright-cli, for what the page must match."""

    def __init__(self, cli, work_dir):
        self.cli = cli
        self.work_dir = work_dir

    def run(self, *args):
        return subprocess.run([self.cli, *args], capture_output=True, text=True, timeout=120)

    def prepared_path(self):
        """Where prepare_lines writes the prepared song when SONG fits."""
        return os.path.join(self.work_dir, 'prepared.mid')

    def prepare_lines(self, song, *options):
        """prepare's lines about SONG, as the page's report shows them: without the file's name,
        the "Source:" line (the page's summary) and the "Written:" one (nothing is written)."""
        run = self.run('prepare', song, self.prepared_path(), *options)
        # The name as the command line writes it: quoted when the shell would need it.
        prefixes = tuple('tunewright-cli: %s: ' % name for name in (song, shlex.quote(song)))
        lines = [next((line[len(p):] for p in prefixes if line.startswith(p)), line) for line in run.stderr.splitlines()]
        lines += [line for line in run.stdout.splitlines() if not line.startswith(('Source: ', 'Written: '))]
        return run.returncode, lines

    def problem(self, song):
        """Why prepare refuses SONG, in its words: the refusal line's reason, without where the
        song runs out (the budget picture's words)."""
        code, lines = self.prepare_lines(song)
        assert code == 1, 'prepare took %s' % song
        for line in lines:
            match = re.match(r'(?:cannot be prepared|does not fit): (.*?)(?:; it fits up to .*)?$', line)
            if match:
                return match.group(1)
        raise AssertionError('no refusal in %r' % lines)

    def runs_out(self, song):
        """Where SONG stops fitting, as prepare words it ("bar 37, beat 2 (1:46)"), or None."""
        for line in self.prepare_lines(song)[1]:
            match = re.search(r'; it fits up to (.*)$', line)
            if match:
                return match.group(1)
        return None

    def costs(self, song, *options):
        """prepare --costs: {('track' or 'channel', number): (bytes, whether it is left out)}: what
        leaving it out saves, or for a part left out what taking it back adds."""
        run = self.run('prepare', song, self.prepared_path(), '--costs', *options)
        return {(kind, int(number)): (int(size), bool(left_out)) for kind, number, size, left_out in re.findall(
            r'^  (track|channel) +(\d+) +(\d+) bytes .*?( left out)?$', run.stdout, re.M)}

    def install(self, song, slot, fault=None, prepare=True):
        """install --demo (--prepare) into SLOT (1 to 3): (the last status text, the emulated unit's lines)."""
        args = ['install', song, '-s', str(slot), '--demo'] + (['--prepare'] if prepare else [])
        if fault:
            args += ['--demo-fault', fault]
        run = self.run(*args)
        unit = [line[len('emulator: '):] for line in run.stderr.splitlines() if line.startswith('emulator: ')]
        return run.stdout.splitlines()[-1], unit

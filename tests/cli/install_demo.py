#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tunewright-cli install --demo, list and convert's pipes, run as a user would.

The real executable against its emulated VT9R: whole transfers (the song the
emulator stores has the CRC-32 of the song image convert writes), every exit
status, the log file, Ctrl-C in the middle of a transfer, and the progress
output on a pipe and on a pseudo-terminal.

Usage: install_demo.py TUNEWRIGHT_CLI WORK_DIR SONG_FILE
"""
import fcntl
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest
import zlib
from collections import Counter

CLI, WORK, SONG = sys.argv[1:4]
CLI, SONG = os.path.abspath(CLI), os.path.abspath(SONG)
del sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)

LOG_LINE = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)\t(in|out|--)\t(.+)$')
MESSAGE = re.compile(r'^((?:[0-9A-F]{2} )*[0-9A-F]{2})\t(.*)$')
PACKET_BYTES = 83


def run(*args, stdin=None, timeout=60):
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, timeout=timeout)


def lines(data):
    return data.decode().splitlines()


def read_log(path):
    """(direction, hex or note, description) per line, after the header."""
    with open(path) as f:
        text = f.read().splitlines()
    assert text and text[0].startswith('#'), text[:1]
    entries = []
    for line in text[1:]:
        m = LOG_LINE.match(line)
        assert m, 'not a log line: %r' % line
        if m.group(2) == '--':
            entries.append(('--', m.group(3), ''))
        else:
            body = MESSAGE.match(m.group(3))
            assert body, 'not a message: %r' % line
            entries.append((m.group(2), body.group(1), body.group(2)))
    return entries


def packets_out(entries):
    return [e for e in entries if e[0] == 'out' and len(e[1].split()) == PACKET_BYTES]


def signalled_while_waiting(testcase, args, sig=signal.SIGINT):
    """Starts the command, which waits on a FIFO nobody opens, sends it the
    signal and returns (exit status, standard error); fails the test if the
    signal does not end it."""
    p = subprocess.Popen([CLI] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)  # waiting for a writer or reader that never comes
    p.send_signal(sig)
    try:
        _, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        testcase.fail('%s did not end %s' % (sig.name, args[0]))
    return p.returncode, err.decode()


def install_on_a_terminal(columns=None):
    """Runs a demo install with standard error on a pseudo-terminal; returns
    (what the terminal showed, standard output, exit status)."""
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
    p = subprocess.Popen([CLI, 'install', SONG, '--slot', '1', '--demo'], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b''
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    out = p.stdout.read()
    p.stdout.close()
    return seen, out, p.wait(30)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        image = run('convert', SONG, '--song-image', '-')
        assert image.returncode == 0, image.stderr
        cls.song_crc = '0x%08X' % zlib.crc32(image.stdout)
        cls.log = os.path.join(WORK, 'install.log')
        cls.big = os.path.join(WORK, 'big.mid')
        with open(SONG, 'rb') as f:
            song = f.read()
        with open(cls.big, 'wb') as f:
            f.write(song + b'\0' * (24576 - len(song)))
        cls.not_smf = os.path.join(WORK, 'not-smf.mid')
        with open(cls.not_smf, 'wb') as f:
            f.write(b'RIFF\0\0\0\0')
        # A partial download: the track says 8 bytes, the first event of two is there.
        cls.cut_short = os.path.join(WORK, 'cut-short.mid')
        with open(cls.cut_short, 'wb') as f:
            f.write(b'MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x08\x00\x90\x3c\x64')

    def test_whole_transfer_stores_the_song_image_and_logs_every_message(self):
        for slot in (1, 2, 3):
            with self.subTest(slot=slot):
                r = run('install', SONG, '--slot', str(slot), '--demo', '--log', self.log)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(lines(r.stdout), ['Ready ', 'Completed!'])
                self.assertIn('emulator: song stored in SONG 0%d: ' % slot, r.stderr.decode())
                self.assertIn('CRC-32 %s' % self.song_crc, r.stderr.decode())

                entries = read_log(self.log)
                self.assertEqual(entries[0][:2], ('out', 'F0 42 30 73 20 4E 40 00 F7'), 'the attach message first')
                sent = [e[1] for e in entries if e[0] == 'out']
                self.assertEqual(sent[1], 'F0 42 23 73 00 20 F7')
                self.assertIn('F0 42 23 73 02 %02X F7' % (slot - 1), sent)
                self.assertIn('F0 42 23 73 04 00 %02X 7F 7F F7' % (slot - 1), sent)
                packets = packets_out(entries)
                self.assertEqual(len(packets), 256)
                self.assertEqual([int(p[1].split()[5], 16) * 128 + int(p[1].split()[6], 16) for p in packets],
                                 list(range(256)), 'packets 0 to 255, in order, once each')
                acks = [e for e in entries if e[0] == 'in' and e[1] == 'F0 42 23 73 05 00 F7']
                self.assertEqual(len(acks), 257, 'one per packet and the final one')
                self.assertEqual(acks[0][2], '42 23 73 05 00', 'the description describe gives')

    def test_progress_on_a_pipe_is_a_few_plain_lines(self):
        r = run('install', SONG, '--slot', '1', '--demo')
        self.assertEqual(r.returncode, 0)
        progress = [l for l in lines(r.stderr) if l.startswith('packets')]
        self.assertEqual([l.split()[1] for l in progress], ['0/256', '64/256', '128/256', '192/256', '256/256'])
        self.assertRegex(progress[-1], r'^packets 256/256 100%\s+\d+\.\d s\s+\d+\.\d packets/s$')
        self.assertNotIn(b'\r', r.stderr)

    def test_progress_on_a_terminal_is_a_bar_redrawn_in_place(self):
        seen, out, status = install_on_a_terminal()
        self.assertEqual(status, 0)
        self.assertEqual(lines(out), ['Ready ', 'Completed!'], 'the status lines stay on standard output')
        redraws = seen.count(b'\r[')
        self.assertGreaterEqual(redraws, 5, seen[:300])
        self.assertIn(b'] packets 256/256 100%', seen)
        self.assertRegex(seen, rb'\r\[#+\.+\] packets +\d+/256 +\d+%')

    def test_progress_fits_a_narrow_terminal_and_shows_the_time_left(self):
        seen, _, status = install_on_a_terminal(columns=40)
        self.assertEqual(status, 0)
        bar = [l for l in seen.split(b'\n') if b'\r[' in l][0]  # the emulator's lines follow it
        redraws = [r for r in bar.split(b'\r') if r]
        self.assertGreaterEqual(len(redraws), 5, seen[:300])
        for r in redraws:
            self.assertLess(len(r), 40, 'a redraw wider than the terminal wraps: %r' % r)
            self.assertRegex(r, rb'^\[[#.]+\] +\d+/256 +\d+% +(\d+\.\d|\?) s left$')
        self.assertRegex(redraws[-1], rb'256/256 100% +0\.0 s left$')

    def test_each_failure_has_its_exit_status_and_text(self):
        cases = [
            # name, arguments, exit status, last stdout line, text on stderr
            ('refused for its size', [self.big, '--slot', '1', '--demo'], 1, 'Error..', '24576 bytes'),
            ('not an SMF', [self.not_smf, '--slot', '1', '--demo'], 1, 'Error : Not an SMF.', 'not loaded'),
            ('cut short between two events', [self.cut_short, '--slot', '1', '--demo'], 1, 'Error : File truncated',
             'not loaded'),
            ('unit silent', [SONG, '--slot', '1', '--demo', '--demo-fault', 'silent', '--timeout', '0.5'], 3,
             'no answer from the device', 'tunewright-cli list'),
            ('unit silent mid-transfer', [SONG, '--slot', '1', '--demo', '--demo-fault', 'silent:20',
                                          '--timeout', '0.5'], 3, 'no answer from the device', 'middle of the transfer'),
            # The window shows "Completed!" once the last packet is sent; only the unit's answer says it stored it.
            ('unit silent after the last packet', [SONG, '--slot', '1', '--demo', '--demo-fault', 'silent:255',
                                                   '--timeout', '0.5'], 3,
             'The unit did not confirm the last packet: the song may not be stored', 'may not be stored'),
            ('checksum error', [SONG, '--slot', '2', '--demo', '--demo-fault', 'status:40:6'], 4,
             'CheckSum Error!', 'error code 6'),
            ('error without a text', [SONG, '--slot', '2', '--demo', '--demo-fault', 'status:3:8'], 4,
             'Error : device status 8', 'error code 8'),
            ('error at the data start', [SONG, '--slot', '2', '--demo', '--demo-fault', 'status:start:4'], 4,
             'Select SONG No.', 'error code 4'),
            ('input cannot be opened', [SONG, '--slot', '1', '--demo', '--demo-fault', 'busy-in'], 5,
             'Error : MIDI In open failed', 'cannot open the MIDI input virtual-in-1; another program may be using it'),
            ('output cannot be opened', [SONG, '--slot', '1', '--demo', '--demo-fault', 'busy-out'], 5,
             'Error : MIDI Out open failed', 'cannot open the MIDI output virtual-out-1; another program may be'),
        ]
        for name, args, status, last, err in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = run('install', *args, '--log', self.log)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(lines(r.stdout)[-1], last)
                self.assertIn(err, r.stderr.decode())
                if status == 1:
                    self.assertFalse(os.path.exists(self.log), 'a refused file leaves no log behind')
                    continue
                packets = packets_out(read_log(self.log))
                if status == 5:
                    self.assertEqual(packets, [], 'nothing sent')
                if name == 'unit silent after the last packet':
                    self.assertEqual(len(packets), 256, 'every packet went; the last one had no answer')

    def test_usage_errors_are_one_line_and_the_hint(self):
        cases = [
            ('no file', ['--slot', '1', '--demo'], 'FILE is required'),
            ('no slot', [SONG, '--demo'], '--slot is required'),
            ('slot 0', [SONG, '--slot', '0', '--demo'], "--slot: must be 1, 2 or 3, not '0'"),
            ('slot 4', [SONG, '--slot=4', '--demo'], "--slot: must be 1, 2 or 3, not '4'"),
            ('short slot 4', [SONG, '-s4', '--demo'], "--slot: must be 1, 2 or 3, not '4'"),
            ('no ports', [SONG, '--slot', '1'], 'no ports: give -p PORT, or --in PORT and --out PORT, or --demo'),
            ('--in alone', [SONG, '--slot', '1', '--in', 'x'], '--in and --out go together'),
            ('the demo and a port', [SONG, '--slot', '1', '--demo', '--in', 'nothing'], 'excludes'),
            ('-p and --out', [SONG, '--slot', '1', '-p', 'x', '--out', 'y'], 'excludes'),
            ('bad timeout', [SONG, '--slot', '1', '--demo', '--timeout', '0'], '--timeout: must be'),
            ('timeout over a day', [SONG, '--slot', '1', '--demo', '-t', '86401'],
             'must be a number of seconds from 0.1 to 86400 (a day), in digits'),
            ('fault without the demo', [SONG, '--slot', '1', '--in', 'x', '--out', 'y', '--demo-fault', 'silent'],
             '--demo-fault requires --demo'),
            ('unknown fault', [SONG, '--slot', '1', '--demo', '--demo-fault', 'explode'], "cannot read 'explode'"),
            ('unknown option', [SONG, '--slot', '1', '--demo', '--fast'], 'not expected: --fast'),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                r = run('install', *args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b'')
                text = lines(r.stderr)
                self.assertEqual(len(text), 2, text)
                self.assertTrue(text[0].startswith('tunewright-cli install: '), text[0])
                self.assertIn(err, text[0])
                self.assertEqual(text[1], "Try 'tunewright-cli install --help' for more information.")

    def test_the_log_is_never_the_song_file(self):
        victim = os.path.join(WORK, 'victim.mid')
        with open(SONG, 'rb') as f:
            song = f.read()
        for link in ('victim-link.mid', 'victim-hard.mid'):
            if os.path.lexists(os.path.join(WORK, link)):
                os.remove(os.path.join(WORK, link))
        with open(victim, 'wb') as f:
            f.write(song)
        os.symlink(victim, os.path.join(WORK, 'victim-link.mid'))
        os.link(victim, os.path.join(WORK, 'victim-hard.mid'))
        cases = [
            ('the same name', [victim, '--log', victim], None),
            ('through ./', [victim, '--log', os.path.join(WORK, '.', 'victim.mid')], None),
            ('through a symbolic link', [victim, '--log', os.path.join(WORK, 'victim-link.mid')], None),
            ('through a hard link', [victim, '--log=' + os.path.join(WORK, 'victim-hard.mid')], None),
            ('the file standard input reads', ['-', '--log', victim], victim),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                if stdin:
                    with open(stdin, 'rb') as f:
                        r = subprocess.run([CLI, 'install', *args, '--slot', '1', '--demo'], stdin=f,
                                           capture_output=True, timeout=60)
                else:
                    r = run('install', *args, '--slot', '1', '--demo')
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b'')
                self.assertIn('--log names the song file', r.stderr.decode())
                with open(victim, 'rb') as f:
                    self.assertEqual(f.read(), song, 'the song survives byte for byte')

    def test_log_dash_is_standard_error(self):
        folder = os.path.join(WORK, 'log-dash')
        os.makedirs(folder, exist_ok=True)
        r = subprocess.run([CLI, 'install', SONG, '--slot', '1', '--demo', '--log', '-'], cwd=folder,
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(folder), [], 'no file named "-"')
        self.assertIn('# tunewright-cli install log', r.stderr.decode())
        self.assertGreaterEqual(len([l for l in lines(r.stderr) if LOG_LINE.match(l)]), 2 * 256)

    def test_a_log_that_cannot_be_written_stops_before_anything_is_sent(self):
        r = run('install', SONG, '--slot', '1', '--demo', '--log', os.path.join(WORK, 'no', 'x.log'))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn('cannot write', r.stderr.decode())
        self.assertNotIn('emulator: packet', r.stderr.decode())
        self.assertTrue(lines(r.stdout)[-1].startswith('Error : cannot write'), r.stdout)

    def test_a_failure_to_print_does_not_hide_what_happened_to_the_song(self):
        # Standard output on a full device: the song is stored, and the status says so.
        with open('/dev/full', 'wb') as full:
            r = subprocess.run([CLI, 'install', SONG, '--slot', '2', '--demo'], stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('emulator: song stored in SONG 02', r.stderr.decode())
        self.assertIn('tunewright-cli: cannot write to standard output', r.stderr.decode())

        # A reader that goes after one byte (| head -c1): no death by SIGPIPE.
        p = subprocess.Popen([CLI, 'install', SONG, '--slot', '2', '--demo'], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(len(p.stdout.read(1)), 1)
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.wait(60), 0, err)
        self.assertIn('emulator: song stored in SONG 02', err.decode())
        self.assertIn('tunewright-cli: cannot write to standard output', err.decode())

        # A failure stays a failure: its status is kept.
        with open('/dev/full', 'wb') as full:
            r = subprocess.run([CLI, 'install', SONG, '--slot', '2', '--demo', '--demo-fault', 'status:40:6'],
                               stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 4, r.stderr)

    def test_ctrl_c_stops_the_sending_at_once(self):
        if os.path.exists(self.log):
            os.remove(self.log)  # an earlier log would be read as this one's
        p = subprocess.Popen([CLI, 'install', SONG, '--slot', '1', '--demo', '--log', self.log],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if len(packets_out(read_log(self.log))) >= 30:
                    break
            except (AssertionError, OSError):
                pass  # a line half written, or no file yet
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(lines(out)[-1], 'Interrupted')
        self.assertIn('interrupted after', err.decode())

        entries = read_log(self.log)
        stops = [i for i, e in enumerate(entries) if e[0] == '--']
        self.assertEqual(len(stops), 1, entries[-5:])
        self.assertEqual(entries[stops[0]][1], 'stopped by signal 2')
        self.assertEqual([e for e in entries[stops[0]:] if e[0] == 'out'], [], 'nothing sent after the signal')
        self.assertLess(len(packets_out(entries)), 256)


    def test_ctrl_c_while_the_song_is_still_being_read_ends_the_command(self):
        fifo = os.path.join(WORK, 'nobody-writes.mid')
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        status, _ = signalled_while_waiting(self, ['install', fifo, '--slot', '1', '--demo'])
        self.assertEqual(status, 130)


class List(unittest.TestCase):
    def test_one_port_per_line_and_success_without_any(self):
        r = run('list', '--demo')
        self.assertEqual(r.returncode, 0)
        self.assertEqual(lines(r.stdout), ['in  virtual-in-1   VT9R Emulator', 'out virtual-out-1  VT9R Emulator'],
                         'the names in one column')

        r = run('list')  # the machine's own ports, if any
        self.assertEqual(r.returncode, 0)
        short = run('-l')
        self.assertEqual((short.returncode, short.stdout), (0, r.stdout), 'amidi\'s -l lists as list does')
        for line in lines(r.stdout):
            self.assertRegex(line, r'^(in |out) \S+ +.+$')
        if not r.stdout:
            # What to check, in the program's words; ALSA's own lines only with -v.
            self.assertIn('no MIDI inputs or outputs; ', r.stderr.decode())
            self.assertNotIn('ALSA lib', r.stderr.decode())
            if not os.path.exists('/dev/snd/seq'):
                self.assertIn('snd-seq', r.stderr.decode())
                self.assertIn('ALSA lib', run('list', '-v').stderr.decode())


class ConvertPipes(unittest.TestCase):
    def test_standard_input_and_output(self):
        with open(SONG, 'rb') as f:
            song = f.read()
        r = run('convert', '-', '--packets', '-', stdin=song)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout), 256 * PACKET_BYTES)
        self.assertEqual(lines(r.stderr)[-1], 'Ready ', 'the text moves to standard error')
        syx = os.path.join(WORK, 'from-file.syx')
        self.assertEqual(run('convert', SONG, '--packets', syx).returncode, 0)
        with open(syx, 'rb') as f:
            self.assertEqual(r.stdout, f.read())

        r = run('convert', '-', stdin=song + b'\0' * 30000)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(lines(r.stdout)[-2:], ['Source File Size Over...', 'Error..'])
        self.assertIn('%d bytes' % (len(song) + 30000), r.stderr.decode())

    def test_an_output_that_is_the_file_standard_input_reads_is_refused(self):
        with open(SONG, 'rb') as f:
            song = f.read()
        target = os.path.join(WORK, 'read-through-stdin.mid')
        for args in (['convert', '-', '--song-image', target], ['prepare', '-', target]):
            with self.subTest(args[0]):
                with open(target, 'wb') as f:
                    f.write(song)
                with open(target, 'rb') as stdin:
                    r = subprocess.run([CLI] + args, stdin=stdin, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b'input file', r.stderr)
                with open(target, 'rb') as f:
                    self.assertEqual(f.read(), song, 'the song is untouched')

    def test_text_that_cannot_be_printed_is_a_failure(self):
        with open('/dev/full', 'wb') as full:
            r = subprocess.run([CLI, 'convert', SONG], stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('tunewright-cli: cannot write to standard output', r.stderr.decode())

    def test_ctrl_c_while_waiting_for_a_fifo_writer_exits_as_install_does(self):
        fifo = os.path.join(WORK, 'convert-nobody-writes.mid')
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        commands = (['convert', fifo], ['prepare', fifo, os.path.join(WORK, 'never-written.mid')])
        for (sig, status), command in ((s, c) for s in ((signal.SIGINT, 130), (signal.SIGTERM, 143)) for c in commands):
            with self.subTest(sig.name, command=command[0]):
                returned, err = signalled_while_waiting(self, command, sig)
                self.assertEqual(returned, status, 'an exit status, not death by the signal')
                self.assertIn('interrupted', err)

    def test_ctrl_c_while_waiting_for_a_fifo_reader_leaves_no_staged_copy(self):
        folder = os.path.join(WORK, 'convert-interrupted')
        os.makedirs(folder, exist_ok=True)
        fifo = os.path.join(folder, 'nobody-reads.syx')
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        # The song image is staged first; the FIFO, written directly, waits for a reader.
        status, _ = signalled_while_waiting(
            self, ['convert', SONG, '--song-image', os.path.join(folder, 'image.bin'), '--packets', fifo])
        self.assertEqual(status, 130)
        self.assertEqual(sorted(os.listdir(folder)), ['nobody-reads.syx'], 'nothing staged is left, nothing replaced')


class LogThatCannotBeWritten(unittest.TestCase):
    """A --log whose writes fail: said once on standard error, never a silent success."""

    def test_a_log_that_takes_no_line_stops_before_anything_is_sent(self):
        r = run('install', SONG, '--slot', '3', '--demo', '--log', '/dev/full')
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(lines(r.stderr)[-1], 'tunewright-cli: cannot write /dev/full: No space left on device')
        self.assertNotIn('emulator: ', r.stderr.decode(), 'the unit was never asked')
        self.assertEqual(lines(r.stdout)[-1],
                         'Error : cannot write /dev/full: No space left on device; nothing sent')

    def test_a_log_that_fills_up_mid_transfer_is_said_once_and_the_song_still_goes(self):
        log = os.path.join(WORK, 'filled.log')
        limit = 8192  # a few dozen lines: the disk fills in the middle of the transfer

        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for extra, status, last in (([], 6, 'Completed!'),
                                    (['--demo-fault', 'status:200:6'], 4, 'CheckSum Error!')):
            with self.subTest(status=status):
                if os.path.exists(log):
                    os.remove(log)
                r = subprocess.run([CLI, 'install', SONG, '--slot', '3', '--demo', '--log', log] + extra,
                                   preexec_fn=small_disk, restore_signals=False, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, status, 'the transfer\'s own failure keeps its status')
                self.assertEqual(lines(r.stdout)[-1], last)
                err = lines(r.stderr)
                said = [l for l in err if 'cannot write' in l]
                self.assertEqual(said, ['tunewright-cli: cannot write %s: File too large; the log ends there, '
                                        'the transfer goes on' % log], 'once, not once per write')
                # Said as it happened, not only at the end.
                halfway = [i for i, l in enumerate(err) if l.startswith('packets 128/256')]
                self.assertLess(err.index(said[0]), halfway[0], err)
                if status == 6:
                    self.assertIn('emulator: song stored in SONG 03', r.stderr.decode())
                self.assertLessEqual(os.path.getsize(log), limit)
                with open(log) as f:
                    whole = f.read().splitlines()[1:-1]  # the last line may be cut
                self.assertTrue(all(LOG_LINE.match(l) for l in whole), 'no hole in the log: %r' % whole[-2:])


class StandardOutputThatCannotBeWritten(unittest.TestCase):
    """Standard output on /dev/full: said once; a failure only when it carried the result."""

    def test_said_once_and_a_failure_only_when_it_was_the_result(self):
        written = os.path.join(WORK, 'full-stdout.mid')
        with open(SONG, 'rb') as f:
            song = f.read()
        prepared = run('prepare', SONG, '-').stdout
        self.assertGreater(len(prepared), 0)
        cases = [
            # name, arguments, exit status
            ('prepare OUT a file: the file is the result', ['prepare', SONG, written], 0),
            ('prepare OUT -', ['prepare', SONG, '-'], 1),
            ('prepare - -', ['prepare', '-', '-'], 1),
            ('convert --packets -', ['convert', SONG, '--packets', '-'], 1),
            ('convert --song-image -', ['convert', SONG, '--song-image', '-'], 1),
            ('convert: the text is the result', ['convert', SONG], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                if os.path.exists(written):
                    os.remove(written)
                with open('/dev/full', 'wb') as full:
                    r = subprocess.run([CLI] + args, input=song, stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                said = [l for l in lines(r.stderr) if 'standard output' in l]
                self.assertEqual(said, ['tunewright-cli: cannot write to standard output: No space left on device'],
                                 r.stderr)
                if status == 0:
                    with open(written, 'rb') as f:
                        self.assertEqual(f.read(), prepared, 'OUT is whole')


class SignalAroundTheRename(unittest.TestCase):
    """A signal at any moment: the message and status say truly whether OUT was put in place."""

    def test_the_message_says_whether_the_output_was_written(self):
        folder = os.path.join(WORK, 'signal-timing')
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        out = os.path.join(folder, 'out.bin')
        commands = {
            'prepare': ([CLI, 'prepare', SONG, out], run('prepare', SONG, '-').stdout),
            'convert': ([CLI, 'convert', SONG, '--song-image', out], run('convert', SONG, '--song-image', '-').stdout),
        }
        rng = random.Random(20261213)
        seen = {name: Counter() for name in commands}
        for attempt in range(300):
            name = ('prepare', 'convert')[attempt % 2]
            args, whole = commands[name]
            with open(out, 'wb') as f:
                f.write(b'old')
            started = time.monotonic()
            p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # Around the time a run takes here, so some land after the rename.
            time.sleep(rng.uniform(0, 0.02))
            p.send_signal(signal.SIGTERM)
            err = p.communicate(timeout=20)[1].decode()
            with open(out, 'rb') as f:
                now = f.read()
            context = '%s after %.3f s: status %d, %r' % (name, time.monotonic() - started, p.returncode, err)
            self.assertIn(now, (b'old', whole), 'OUT is whole or as it was: ' + context)
            self.assertEqual(os.listdir(folder), ['out.bin'], 'no staged copy left: ' + context)
            if p.returncode == 0:
                outcome = 'finished'
                self.assertEqual(now, whole, context)
            elif p.returncode == -signal.SIGTERM:
                outcome = 'before the handler'  # nothing can be written that early
                self.assertEqual(now, b'old', context)
            else:
                self.assertEqual(p.returncode, 143, context)
                said = err.splitlines()[-1]
                if now == whole:
                    outcome = 'after the rename'
                    self.assertEqual(said, 'tunewright-cli: interrupted after writing ' + out, context)
                else:
                    outcome = 'before the rename'
                    self.assertEqual(said, 'tunewright-cli: interrupted', context)
            seen[name][outcome] += 1
        print('\nsignal outcomes:', {name: dict(c) for name, c in seen.items()}, file=sys.stderr)


class NumberSpellings(unittest.TestCase):
    """One rule for every number on the command line: decimal digits, a fraction for --timeout only."""

    def test_each_spelling_is_taken_or_refused_by_the_same_rule(self):
        missing = os.path.join(WORK, 'no-such-song.mid')  # an accepted command line gets as far as the file
        timeout = lambda value: ['--slot', '1', '-t', value]
        slot = lambda value: ['--slot', value]
        fault = lambda value: ['--slot', '1', '--demo-fault', value]
        accepted = [
            timeout('5'), timeout('0.5'), timeout('0.1'), timeout('86400'), timeout('10.25'), timeout('007'),
            slot('1'), slot('3'), slot('02'),
            fault('status:40:6'), fault('silent:255'), fault('status:start:4'),
        ]
        refused = [
            # the spellings strtod took
            (timeout('1e-300'), '--timeout'), (timeout('0x10'), '--timeout'), (timeout(' 5'), '--timeout'),
            (timeout('5 '), '--timeout'), (timeout('+5'), '--timeout'), (timeout('inf'), '--timeout'),
            (timeout('nan'), '--timeout'), (timeout('1e3'), '--timeout'),
            # out of range, or not a number
            (timeout('0'), '--timeout'), (timeout('0.05'), '--timeout'), (timeout('86400.5'), '--timeout'),
            (timeout('-1'), '--timeout'), (timeout('.5'), '--timeout'), (timeout('5.'), '--timeout'),
            (timeout('1..2'), '--timeout'), (timeout('5,5'), '--timeout'), (timeout(''), '--timeout'),
            (slot(' 1'), '--slot'), (slot('1 '), '--slot'), (slot('0x1'), '--slot'), (slot('1e0'), '--slot'),
            (slot('+1'), '--slot'), (slot('1.0'), '--slot'), (slot('4'), '--slot'), (slot(''), '--slot'),
            (fault('status:0x28:6'), '--demo-fault'), (fault('status: 40:6'), '--demo-fault'),
            (fault('silent:1e2'), '--demo-fault'),
        ]
        for args in accepted:
            with self.subTest(args=args):
                r = run('install', missing, '--demo', *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn('cannot read', r.stderr.decode())
        for args, option in refused:
            with self.subTest(args=args):
                r = run('install', missing, '--demo', *args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn('tunewright-cli install: %s: ' % option, lines(r.stderr)[0])
                self.assertIn(" '%s'" % args[-1].replace("'", "'\\''"), lines(r.stderr)[0], 'the value, quoted')


class NeverIntoItsOwnInput(unittest.TestCase):
    """Standard output, or install's --log -, appended to the song file: refused
    before anything is written, as an output named by its path is."""

    def test_standard_output_that_is_the_input_is_a_usage_error(self):
        with open(SONG, 'rb') as f:
            song = f.read()
        victim = os.path.join(WORK, 'own-input.mid')
        hard = os.path.join(WORK, 'own-input-hard.mid')
        elsewhere = os.path.join(WORK, 'own-input-out.mid')
        # name, arguments, standard input from the song, which stream is appended to it, says
        cases = [
            ('prepare OUT -', ['prepare', victim, '-'], False, 'stdout', 'standard output is the input file'),
            ('prepare - -', ['prepare', '-', '-'], True, 'stdout', 'standard output is the input file'),
            ('prepare text', ['prepare', victim, elsewhere], False, 'stdout', 'standard output is the input file'),
            ('convert --packets -', ['convert', victim, '--packets', '-'], False, 'stdout',
             'standard output is the input file'),
            ('convert --song-image -', ['convert', victim, '--song-image', '-'], False, 'stdout',
             'standard output is the input file'),
            ('convert - --packets -', ['convert', '-', '--packets', '-'], True, 'stdout',
             'standard output is the input file'),
            ('convert text', ['convert', victim], False, 'stdout', 'standard output is the input file'),
            ('convert through a hard link', ['convert', hard, '--packets', '-'], False, 'stdout',
             'standard output is the input file'),
            ('install text', ['install', victim, '-s', '1', '--demo'], False, 'stdout',
             'standard output is the song file'),
            ('install --log -', ['install', victim, '-s', '1', '--demo', '--log', '-'], False, 'stderr',
             '--log -: standard error is the song file'),
            ('install - --log -', ['install', '-', '-s', '1', '--demo', '--log', '-'], True, 'stderr',
             '--log -: standard error is the song file'),
        ]
        for name, args, from_stdin, stream, says in cases:
            with self.subTest(name):
                for path in (victim, hard, elsewhere):
                    if os.path.lexists(path):
                        os.remove(path)
                with open(victim, 'wb') as f:
                    f.write(song)
                os.link(victim, hard)
                with open(victim, 'rb') as stdin, open(victim, 'ab') as appended:
                    streams = {'stdout': subprocess.PIPE, 'stderr': subprocess.PIPE, stream: appended}
                    r = subprocess.run([CLI] + args, stdin=stdin if from_stdin else subprocess.DEVNULL,
                                       timeout=60, **streams)
                self.assertEqual(r.returncode, 2, r.stderr)
                with open(victim, 'rb') as f:
                    grown = f.read()
                if stream == 'stdout':
                    self.assertEqual(grown, song, 'the input is untouched')
                    self.assertEqual(lines(r.stderr)[0], 'tunewright-cli %s: %s' % (args[0], says))
                else:
                    # The usage error itself can only go where standard error goes.
                    self.assertEqual(grown[:len(song)], song)
                    self.assertIn(says, grown[len(song):].decode())
                    self.assertNotIn(b'install log', grown, 'no log line reached it')
                self.assertFalse(os.path.exists(elsewhere), 'no output written')

    def test_the_same_commands_into_another_file_work(self):
        # The refusal above is for the input only: appending to another file is fine.
        other = os.path.join(WORK, 'appended.out')
        for args in (['convert', SONG, '--packets', '-'], ['prepare', SONG, '-'], ['convert', SONG]):
            with self.subTest(args[0]):
                if os.path.exists(other):
                    os.remove(other)
                with open(other, 'ab') as appended:
                    r = subprocess.run([CLI] + args, stdout=appended, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertGreater(os.path.getsize(other), 0)


if __name__ == '__main__':
    unittest.main(verbosity=2)

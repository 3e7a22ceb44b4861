#!/usr/bin/env python3
"""A display that lets one client in and is then gone, as an X server that stops
while a program starts: X display N takes one connection, carried to the real
display REAL, and closes every later one at once. Prints "ready" once it listens,
then "carried" or "refused" for each connection.
Usage: one_client_display.py N REAL"""
import os
import signal
import socket
import sys
import threading

# Stopped with SIGTERM, it still takes its socket away.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

number, real = sys.argv[1], sys.argv[2]
path = '/tmp/.X11-unix/X' + number
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(8)
print('ready', flush=True)


def carry(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


try:
    first = True
    while True:
        client, _ = server.accept()
        if not first:
            client.close()
            print('refused', flush=True)
            continue
        first = False
        upstream = socket.socket(socket.AF_UNIX)
        upstream.connect('/tmp/.X11-unix/X' + real)
        print('carried', flush=True)
        for a, b in ((client, upstream), (upstream, client)):
            threading.Thread(target=carry, args=(a, b), daemon=True).start()
finally:
    os.unlink(path)

#!/usr/bin/env python3
"""The helper under attack by local accounts, measured against the real helper in a sandbox.

Prints, from one run, the administrator's version query and one-item move with the
helper quiet and then while a standard account holds its connections (signed clients it
started and stopped as soon as they connected, 400 of them), and while unsigned programs
with large environments flood the socket; and the helper's resident memory before,
during and after a flood of frames of nearly 4 MiB on admitted connections.

As root, from the source tree (the helper's descriptor limit as the shipped unit used to
leave it, 1,024); it takes a few minutes:
    deploy/sandbox --build build/dev -- python3 bench/helper_under_attack.py
"""

import ctypes
import os
import plistlib
import resource
import signal
import socket
import stat
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import sandbox  # noqa: E402
from hostile import Flood, resident_kib, threads_of  # noqa: E402
from sandbox import ANN, BOB, CLIENT  # noqa: E402

PIDFD_GETFD = 438
HELD = 400
FLOOD_CONNECTIONS = 300
FRAME_CONNECTIONS = 60
libc = ctypes.CDLL(None, use_errno=True)


def timed_client(*words):
    begun = time.monotonic()
    done = subprocess.run(sandbox.as_account(ANN, CLIENT, "--json", *words),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return time.monotonic() - begun, done.returncode, (done.stdout + done.stderr).strip()


def administrator(label, count=5):
    """The administrator's version query and one-item move, median of count each."""
    versions, moves, failures = [], [], []
    for _ in range(count):
        seconds, status, answer = timed_client("version")
        versions.append(seconds)
        if status != 0:
            failures.append("version: " + answer[:120])
        path = sandbox.make_items("/Users/ann/Library/Application Support", [f"bench.{time.time_ns()}"])[0]
        seconds, status, answer = timed_client("trash", path)
        moves.append(seconds)
        if status != 0:
            failures.append("move: " + answer[:120])
    print(f"{label:58} version {statistics.median(versions) * 1000:8.1f} ms   "
          f"move {statistics.median(moves) * 1000:8.1f} ms   failures {len(failures)}/{2 * count}"
          + (f"  ({failures[0]})" if failures else ""))


class HeldConnections:
    """Signed clients of an account, each stopped as soon as it has connected; their
    sockets also kept here, so that frames can be sent on admitted connections."""

    def __init__(self, user, count, words=("version",)):
        self.clients, self.sockets = [], []
        for _ in range(count):
            client = subprocess.Popen(sandbox.as_account(user, CLIENT, *words),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            self.clients.append(client)
            taken = self._take(client)
            if taken is not None:
                self.sockets.append(taken)

    @staticmethod
    def _take(client):
        pidfd = os.pidfd_open(client.pid)
        try:
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and client.poll() is None:
                fd = libc.syscall(PIDFD_GETFD, pidfd, 3, 0)
                if fd >= 0 and not stat.S_ISSOCK(os.fstat(fd).st_mode):
                    os.close(fd)
                elif fd >= 0:
                    connection = socket.socket(fileno=fd)
                    if connection.family == socket.AF_UNIX:
                        while time.monotonic() < deadline:
                            try:
                                connection.getpeername()
                                os.kill(client.pid, signal.SIGSTOP)
                                return connection
                            except OSError:
                                time.sleep(0.0005)
                    connection.close()
            return None
        finally:
            os.close(pidfd)

    def close(self):
        for connection in self.sockets:
            connection.close()
        for client in self.clients:
            client.kill()
            client.wait()


def large_frame():
    paths = ["/Users/ann/" + "p" * 100_000 + str(n) for n in range(40)]
    body = plistlib.dumps({"id": 1, "selector": "moveItemsToTrashWithVersion:approval:atPaths:withReply:",
                           "arguments": [27, b"", paths]}, fmt=plistlib.FMT_BINARY)
    return struct.pack(">I", len(body)) + body


def main():
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    helper = subprocess.Popen(["prlimit", f"--nofile=1024:{hard}", "chroot", sandbox.root(), sandbox.HELPER],
                              stdin=subprocess.DEVNULL)
    probe_deadline = time.monotonic() + 10
    while not os.path.exists(sandbox.outside(sandbox.SOCKET)) and time.monotonic() < probe_deadline:
        time.sleep(0.02)
    time.sleep(0.2)
    pid = helper.pid  # prlimit execs chroot, which execs the helper
    print(f"helper {pid}: {threads_of(pid)} threads, {resident_kib(pid) / 1024:.1f} MiB resident at start")
    administrator("quiet")

    held = HeldConnections(BOB, HELD)
    time.sleep(1)
    print(f"bob started {HELD} signed clients and stopped each once connected: {len(held.sockets)} connections "
          f"held; helper {threads_of(pid)} threads, {len(os.listdir(f'/proc/{pid}/fd'))} descriptors")
    administrator(f"while bob holds {HELD} stopped signed clients")
    held.close()
    time.sleep(1)

    flood = Flood(BOB, 2, FLOOD_CONNECTIONS)
    most_threads, most_rss = 0, 0
    stop = threading.Event()

    def sample():
        nonlocal most_threads, most_rss
        while not stop.is_set():
            most_threads = max(most_threads, threads_of(pid))
            most_rss = max(most_rss, resident_kib(pid))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    time.sleep(0.5)
    administrator(f"while 2 unsigned programs (1.8 MB environments) flood {FLOOD_CONNECTIONS} connections each")
    stop.set()
    sampler.join()
    flood.close()
    print(f"during the flood: at most {most_threads} threads, {most_rss / 1024:.1f} MiB resident")
    time.sleep(2)

    before = resident_kib(pid)
    frame = large_frame()
    holders = [HeldConnections(ANN, FRAME_CONNECTIONS // 2), HeldConnections(BOB, FRAME_CONNECTIONS // 2)]
    connections = [c for h in holders for c in h.sockets]
    most_rss = 0
    stop.clear()
    sampler = threading.Thread(target=sample)
    sampler.start()

    def send_and_read(connection):
        try:
            connection.sendall(frame)
            connection.settimeout(30)
            while connection.recv(1 << 20):
                pass
        except OSError:
            pass

    senders = [threading.Thread(target=send_and_read, args=(c,)) for c in connections]
    for sender in senders:
        sender.start()
    time.sleep(5)
    for connection in connections:
        try:
            connection.shutdown(socket.SHUT_RDWR)  # wakes its sender's read
        except OSError:
            pass
    for holder in holders:
        holder.close()
    for sender in senders:
        sender.join()
    stop.set()
    sampler.join()
    time.sleep(2)
    after = resident_kib(pid)
    print(f"frames of {len(frame) / 2**20:.2f} MiB sent on {len(connections)} connections taken from "
          f"{FRAME_CONNECTIONS} stopped signed clients of ann and bob: resident {before / 1024:.1f} MiB before, {most_rss / 1024:.1f} MiB at most "
          f"during, {after / 1024:.1f} MiB after")
    helper.terminate()
    helper.wait()


if __name__ == "__main__":
    main()

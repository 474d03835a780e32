"""What a hostile program of a local account does to the helper: speak the wire format by
hand, run as an account inside the sandbox, stall clients, flood the socket."""

import json
import os
import plistlib
import resource
import struct
import subprocess

import sandbox
from sandbox import CLIENT, STAFF


def request_frame(identifier, selector, arguments):
    body = plistlib.dumps({"id": identifier, "selector": selector, "arguments": arguments},
                          fmt=plistlib.FMT_BINARY)
    return struct.pack(">I", len(body)) + body


def read_frame(connection, timeout=5):
    """One frame's dictionary from a socket; none at its end or after the timeout."""
    connection.settimeout(timeout)
    data = b""
    try:
        while len(data) < 4 or len(data) < 4 + struct.unpack(">I", data[:4])[0]:
            chunk = connection.recv(65536)
            if not chunk:
                return None
            data += chunk
    except OSError:
        return None
    return plistlib.loads(data[4:])


def as_account_inside(user, work):
    """Runs work() in a child process chrooted into the sandbox as the account, as a hostile
    program of that account would run; gives what it returned (as JSON)."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read)
            os.chroot(sandbox.root())
            os.chdir("/")
            os.setgroups([])
            os.setgid(STAFF)
            os.setuid(user)
            os.write(write, json.dumps(work()).encode())
            status = 0
        except BaseException as error:  # pylint: disable=broad-except
            os.write(write, json.dumps({"error": repr(error)}).encode())
        finally:
            os._exit(status)
    os.close(write)
    data = b""
    while chunk := os.read(read, 65536):
        data += chunk
    os.close(read)
    os.waitpid(pid, 0)
    return json.loads(data)


def full_pipe():
    """A pipe whose buffer is already full: a program writing to it blocks."""
    read, write = os.pipe()
    os.set_blocking(write, False)
    try:
        while True:
            os.write(write, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write, True)
    return read, write


def _room_for_large_arguments():
    # execve takes arguments up to a quarter of the stack limit.
    resource.setrlimit(resource.RLIMIT_STACK, (64 << 20, 64 << 20))


def kill_all(processes):
    """Kills every process before reaping any, so that each dies at once rather than in turn."""
    for process in processes:
        process.kill()
    for process in processes:
        process.wait()


class StalledClients:
    """Signed clients of an account that stall with their connections open: each is asked
    for a move too large for a frame, and blocks writing its complaint into a full pipe."""

    PATHS = ["/Users/x" + "y" * 110_000 + str(n) for n in range(40)]  # over 4 MiB in all

    def __init__(self, user, count):
        self.read, self.write = full_pipe()
        self.clients = [subprocess.Popen(sandbox.as_account(user, CLIENT, "trash", *self.PATHS),
                                         stdin=subprocess.DEVNULL, stdout=self.write,
                                         stderr=self.write, preexec_fn=_room_for_large_arguments)
                        for _ in range(count)]

    def close(self):
        kill_all(self.clients)
        os.close(self.read)
        os.close(self.write)


class Flood:
    """Unsigned programs of an account, each with an environment close to the most an execve
    takes (every connection's admission would have read it), opening connections as fast as
    they can and holding them; each prints how many the helper did not close at once."""

    PROGRAM = """
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        connection.connect("/private/var/run/com.quarnel.Vantle.Helper")
    except OSError:
        connection.close()
        continue
    held.append(connection)
print(len(held), flush=True)
sys.stdin.read()
"""

    def __init__(self, user, programs, connections):
        environment = {f"FILLER{n}": "x" * 100_000 for n in range(18)}
        environment["PATH"] = os.environ["PATH"]
        self.programs = [subprocess.Popen(sandbox.as_account(user, "/usr/bin/python3", "-c", self.PROGRAM,
                                                             str(connections)), env=environment,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                         for _ in range(programs)]

    def close(self):
        kill_all(self.programs)


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no resident size")

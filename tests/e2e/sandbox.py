"""The sandbox an end-to-end suite runs in, seen from outside its chroot.

tests/e2e/run starts each suite inside deploy/sandbox, which names the sandbox folder in
VANTLE_SANDBOX; the build folder comes in VANTLE_BUILD. Programs inside the sandbox are
started with chroot, so the helper and its clients see the Mac-like root as "/", while
the suite reads and arranges files through the sandbox folder.
"""

import json
import os
import plistlib
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HELPER = "/Library/PrivilegedHelperTools/com.quarnel.Vantle.Helper"
CLIENT = "/usr/local/bin/vantle"
SOCKET = "/private/var/run/com.quarnel.Vantle.Helper"
DATA_FOLDER = "/private/var/db/com.quarnel.Vantle.Helper"
LEDGER = DATA_FOLDER + "/moved.plist"
STAGING = DATA_FOLDER + "/Staging"
LAUNCHCTL_LOG = "/private/var/log/launchctl.log"

ANN = 501  # administrator
BOB = 502  # standard account
STAFF = 20
CLIENT_GROUP = 600  # "vantle": the client is set-group-ID to it; no account belongs to it

# The client's exit statuses.
SUCCEEDED = 0
REFUSED = 1
FAILED = 3  # no answer: the helper could not be reached or turned the client away

IRREPLACEABLE = "It holds something nothing could bring back, so Vantle never moves it."
OUTSIDE = "It is outside the folders Vantle’s helper may touch."
NOT_AN_APPLICATION = "Vantle removes only apps from that folder."
PART_OF_ANOTHER_APP = "It is part of another app, and Vantle removes only whole apps from that folder."
LEADS_SOMEWHERE = ("It is a link that still leads to something on this Mac, and from that folder the Vantle "
                   "helper removes only links that lead nowhere.")
NOT_AUTHORIZED = "An administrator didn’t allow this."
INVALID_REQUEST = "The request wasn’t valid."
# A helper without the ledger hand-over answers with the platform's words for ENOTSUP.


def root():
    return os.environ["VANTLE_SANDBOX"]


def build():
    return os.environ["VANTLE_BUILD"]


def outside(path):
    """The path, as the helper sees it, from outside the chroot."""
    return os.path.join(root(), path.lstrip("/"))


class Helper:
    """One run of the real helper, as root, inside the sandbox, started once it has answered
    a first request: its socket takes connections before the start-up sweep of the staging
    folder ends, and only the first answer comes after it."""

    def __init__(self):
        self.process = subprocess.Popen(["chroot", root(), HELPER], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not self._listening():
            if self.process.poll() is not None:
                raise AssertionError(f"the helper ended at start with status {self.process.returncode}")
            if time.monotonic() >= deadline:
                self.stop()
                raise AssertionError("the helper did not start listening within 10 seconds")
            time.sleep(0.02)
        answer = run_client(ANN, "version")
        if answer != (SUCCEEDED, {"version": 27}):
            self.stop()
            raise AssertionError(f"the helper's first answer was {answer!r}")

    def _listening(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(outside(SOCKET))
                return True
            except OSError:
                return False

    @property
    def pid(self):
        return self.process.pid

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def as_account(user, program, *arguments):
    """The command line that runs a program inside the sandbox as an account of staff."""
    return ["chroot", f"--userspec={user}:{STAFF}", root(), program, *arguments]


def run_client(user, *words, program=CLIENT):
    """Runs the client inside the sandbox as an account; gives (exit status, answer as JSON or text)."""
    done = subprocess.run(as_account(user, program, "--json", *words),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=200)
    try:
        return done.returncode, json.loads(done.stdout)
    except json.JSONDecodeError:
        return done.returncode, done.stdout + done.stderr


def start_client(user, *words):
    return subprocess.Popen(as_account(user, CLIENT, "--json", *words),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def ledger():
    """The ledger's entries as Python's plistlib reads the file; none when there is no file."""
    try:
        with open(outside(LEDGER), "rb") as file:
            entries = plistlib.load(file)
    except FileNotFoundError:
        return []
    if not isinstance(entries, list):
        raise AssertionError(f"the ledger's root is a {type(entries).__name__}, not an array")
    return entries


def make_items(folder, names, owner=ANN):
    """Folders with one file each, owned by the account; gives their paths as the helper sees them."""
    paths = []
    for name in names:
        item = os.path.join(folder, name)
        os.makedirs(outside(item + "/Contents"))
        with open(outside(item + "/Contents/data.txt"), "w") as file:
            file.write(name + "\n")
        for path in (item, item + "/Contents", item + "/Contents/data.txt"):
            os.chown(outside(path), owner, STAFF)
        paths.append(item)
    return paths


def install_program(source, inside, client_group=True):
    """A program copied into the sandbox, owned by root like everything installed there, and
    set-group-ID to the client's group as the client is installed (unless told not to)."""
    target = outside(inside)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chown(target, 0, CLIENT_GROUP if client_group else 0)
    os.chmod(target, 0o2755 if client_group else 0o755)
    return inside


class TestCase(unittest.TestCase):
    """A suite's test case: a fresh helper for each test, stopped afterwards."""

    def setUp(self):
        self.helper = Helper()
        self.addCleanup(self.helper.stop)


def main():
    """Runs the calling suite. Exit status 77 (ctest's skip) when every test was skipped,
    as where the machine lacks what a suite needs."""
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if result.failures or result.errors or result.unexpectedSuccesses:
        sys.exit(1)
    if result.testsRun == len(result.skipped):
        sys.exit(77)
    sys.exit(0)

"""The helper handed its listening socket by systemd's own activation tool
(systemd-socket-activate), exactly as systemd hands a socket unit's socket to its service
(LISTEN_FDS, LISTEN_PID): it serves on the inherited socket and ends when idle, leaving
the socket to the tool's next start. Runs wherever the tool is installed; systemd need
not manage the machine."""

import os
import shutil
import subprocess
import time
import unittest

import sandbox
from sandbox import ANN, SUCCEEDED, outside, run_client


class ActivationTool(unittest.TestCase):
    def setUp(self):
        tool = shutil.which("systemd-socket-activate")
        if tool is None:
            self.skipTest("systemd-socket-activate is not installed (Debian's systemd package)")
        self.socket = outside(sandbox.SOCKET)
        if os.path.lexists(self.socket):
            os.remove(self.socket)
        # The tool execs the command in its own process, so LISTEN_PID names the helper.
        self.tool = subprocess.Popen([tool, "--listen=" + self.socket, "chroot", sandbox.root(), sandbox.HELPER],
                                     stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            self.assertLess(time.monotonic(), deadline, "the tool made no socket")
            time.sleep(0.02)
        # As a socket unit's SocketMode does: every account may connect; admission decides.
        os.chmod(self.socket, 0o666)
        self.made = os.stat(self.socket).st_ino

    def stop(self):
        if self.tool.poll() is None:
            self.tool.kill()
            self.tool.wait()

    def test_the_helper_serves_on_the_socket_it_was_handed_and_ends_when_idle(self):
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))
        [item] = sandbox.make_items("/Users/ann/Library/Caches", ["com.example.Activated"])
        inode = os.lstat(outside(item)).st_ino
        status, reply = run_client(ANN, "trash", item)
        self.assertEqual((status, reply["refused"]), (SUCCEEDED, {}), reply)
        moved = reply["moved"][item]
        self.assertEqual(os.lstat(outside(moved)).st_ino, inode)
        self.assertEqual(run_client(ANN, "put-back", moved, item), (SUCCEEDED, {"message": None}))

        # The helper is the tool's process: when it ends after its idle time, so does that.
        self.assertEqual(self.tool.wait(timeout=60), 0)
        # Served on the socket it was handed, never one of its own in its place.
        self.assertEqual(os.stat(self.socket).st_ino, self.made)


if __name__ == "__main__":
    sandbox.main()

"""No local account can exhaust the helper or lock another out: connections are capped per
account and in total, admission costs little before anything is known of the peer, and the
administrator is served meanwhile."""

import os
import socket
import subprocess
import time

import sandbox
from hostile import StalledClients, threads_of
from sandbox import ANN, BOB, STAFF, SUCCEEDED, outside, run_client

PER_ACCOUNT = 8  # the helper's cap of connections per account

# An unsigned program of an account: opens connections as fast as it can, holds them and
# says how many the helper closed at once.
FLOOD = """
import socket, sys, time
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


class ConnectionLimits(sandbox.TestCase):
    def setUp(self):
        super().setUp()
        # Counted once the helper has served a client, so that threads its runtime starts
        # on first use (a sanitizer's, the scheduler's) are counted here.
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))
        self.idle_threads = threads_of(self.helper.pid)

    def assert_administrator_served(self):
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))
        path = sandbox.make_items("/Users/ann/Library/Application Support", [f"com.example.lockout.{time.time_ns()}"])[0]
        status, reply = run_client(ANN, "trash", path)
        self.assertEqual((status, reply["refused"]), (SUCCEEDED, {}), reply)
        self.assertFalse(os.path.lexists(outside(path)))

    def test_a_standard_account_holding_stalled_signed_clients_cannot_lock_the_administrator_out(self):
        stalled = StalledClients(BOB, 60)
        try:
            time.sleep(2)  # every client has connected and stalled, or been turned away
            threads = threads_of(self.helper.pid)
            self.assert_administrator_served()
            self.assertLessEqual(threads, self.idle_threads + PER_ACCOUNT,
                                 "the account's connections each kept a thread beyond its cap")
        finally:
            stalled.close()

    def test_unsigned_programs_with_large_environments_flooding_the_socket_hold_nothing(self):
        # Close to the most an execve takes: every connection's admission would have read it.
        environment = {f"FILLER{n}": "x" * 100_000 for n in range(18)}
        environment["PATH"] = os.environ["PATH"]
        floods = [subprocess.Popen(["chroot", f"--userspec={BOB}:{STAFF}", sandbox.root(), "/usr/bin/python3", "-c",
                                    FLOOD, "300"], env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True) for _ in range(2)]
        try:
            most = 0
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                most = max(most, threads_of(self.helper.pid))
                time.sleep(0.01)
            self.assert_administrator_served()
            self.assertLessEqual(most, self.idle_threads + PER_ACCOUNT,
                                 "the flood's connections each got a thread beyond the account's cap")
        finally:
            for flood in floods:
                flood.kill()
                flood.wait()


if __name__ == "__main__":
    sandbox.main()

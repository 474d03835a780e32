"""No local account can exhaust the helper or lock another out: connections are capped per
account and in total, admission costs little before anything is known of the peer, and the
administrator is served meanwhile."""

import os
import socket
import time

import sandbox
from hostile import Flood, StalledClients, threads_of
from sandbox import ANN, BOB, SUCCEEDED, outside, run_client

PER_ACCOUNT = 8  # the helper's cap of connections per account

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
        flood = Flood(BOB, 2, 300)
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
            flood.close()


if __name__ == "__main__":
    sandbox.main()

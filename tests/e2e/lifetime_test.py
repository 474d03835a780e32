"""The helper ends by itself about 30 seconds after its last connection closed."""

import time

import sandbox
from sandbox import ANN, SUCCEEDED, run_client


class IdleLifetime(sandbox.TestCase):
    def test_the_helper_exits_with_status_0_about_30_seconds_after_the_last_connection(self):
        # A connection halfway through the first idle period moves the exit on.
        time.sleep(15)
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))
        closed = time.monotonic()
        status = self.helper.process.wait(timeout=60)
        idle = time.monotonic() - closed
        self.assertEqual(status, 0)
        self.assertGreaterEqual(idle, 28, "the helper ended before its idle time")
        self.assertLessEqual(idle, 40, "the helper outlived its idle time")


if __name__ == "__main__":
    sandbox.main()

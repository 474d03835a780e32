"""The helper killed in the middle of a 100-item move loses nothing: after a restart each
item is either where it was or in the Trash with a ledger entry."""

import os
import time

import sandbox
from sandbox import ANN, outside

FOLDER = "/Users/ann/Library/Caches"
TRASH = "/Users/ann/.Trash"


def trash_by_inode():
    found = {}
    for name in os.listdir(outside(TRASH)):
        found[os.lstat(outside(os.path.join(TRASH, name))).st_ino] = os.path.join(TRASH, name)
    return found


def staged():
    try:
        return os.listdir(outside(sandbox.STAGING))
    except FileNotFoundError:
        return []


class KilledMidMove(sandbox.TestCase):
    def test_no_item_is_lost_when_the_helper_is_killed_during_a_move_and_started_again(self):
        paths = sandbox.make_items(FOLDER, [f"com.example.crash.{n:03}" for n in range(100)])
        inodes = {path: os.lstat(outside(path)).st_ino for path in paths}

        client = sandbox.start_client(ANN, "trash", *paths)
        # Kill as soon as the move shows on disk: the ledger written, or an item staged or in the Trash.
        deadline = time.monotonic() + 60
        while client.poll() is None and time.monotonic() < deadline:
            if os.path.exists(outside(sandbox.LEDGER)) or staged() or os.listdir(outside(TRASH)):
                break
        self.helper.kill()
        answer, _ = client.communicate(timeout=30)
        moved_before_restart = len(trash_by_inode())
        print(f"\nkilled with {moved_before_restart} of 100 items in the Trash and {len(staged())} staged",
              flush=True)

        self.helper = sandbox.Helper()  # its start-up sweep empties the staging folder
        self.addCleanup(self.helper.stop)
        self.assertEqual(staged(), [])
        in_trash = trash_by_inode()
        recorded = {entry["path"] for entry in sandbox.ledger() if entry["user"] == ANN}
        for path in paths:
            with self.subTest(path):
                here = os.path.lexists(outside(path)) and os.lstat(outside(path)).st_ino == inodes[path]
                there = inodes[path] in in_trash
                self.assertTrue(here != there, "the item is lost" if not here else "the item is in two places")
                if there:
                    self.assertIn(path, recorded, "in the Trash without a ledger entry")


if __name__ == "__main__":
    sandbox.main()

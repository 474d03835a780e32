"""What an account may change in its own home never widens what the helper touches."""

import os

import sandbox
from sandbox import ANN, OUTSIDE, REFUSED, outside, run_client

LIBRARY = "/Users/ann/Library"
KEPT = "/Users/ann/Library.real"

# Through a Library the account made a link, and straight at where the link leads.
THROUGH_A_LINK_TO_THE_ROOT = [
    ("the accounts file", "private/etc/passwd"),
    ("the launchctl program", "bin/launchctl"),
    ("a job of macOS", "System/Library/LaunchDaemons/com.apple.mDNSResponder.plist"),
    ("another account's document", "Users/bob/Documents/Notes.txt"),
]


class LinkedLibrary(sandbox.TestCase):
    def link_library(self, target):
        os.rename(outside(LIBRARY), outside(KEPT))
        os.symlink(target, outside(LIBRARY))
        os.lchown(outside(LIBRARY), ANN, sandbox.STAFF)

        def restore():
            os.remove(outside(LIBRARY))
            os.rename(outside(KEPT), outside(LIBRARY))
        self.addCleanup(restore)

    def assert_all_stay(self, requests):
        before = {path: os.lstat(outside(path)).st_ino for path, _ in requests}
        entries = len(sandbox.ledger())
        trash = set(os.listdir(outside("/Users/ann/.Trash")))

        status, reply = run_client(ANN, "trash", *[request for _, request in requests])
        self.assertEqual(status, REFUSED, reply)
        self.assertEqual(reply["moved"], {})
        for path, request in requests:
            with self.subTest(request):
                self.assertEqual(reply["refused"].get(request), OUTSIDE)
                self.assertEqual(os.lstat(outside(path)).st_ino, before[path], f"{path} moved")
        self.assertEqual(set(os.listdir(outside("/Users/ann/.Trash"))), trash)
        self.assertEqual(len(sandbox.ledger()), entries)

    def test_a_library_linked_to_the_root_serves_nothing_of_the_system(self):
        self.link_library("/")
        requests = []
        for _, relative in THROUGH_A_LINK_TO_THE_ROOT:
            requests.append(("/" + relative, LIBRARY + "/" + relative))
            requests.append(("/" + relative, "/" + relative))
        self.assert_all_stay(requests)

    def test_a_library_linked_to_a_system_folder_serves_nothing_in_it(self):
        self.link_library("/private/etc")
        self.assert_all_stay([("/private/etc/passwd", LIBRARY + "/passwd"),
                              ("/private/etc/passwd", "/private/etc/passwd")])


if __name__ == "__main__":
    sandbox.main()

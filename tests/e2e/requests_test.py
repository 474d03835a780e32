"""The six requests through the real helper, the real socket and the real client."""

import os

import sandbox
from sandbox import ANN, BOB, REFUSED, SUCCEEDED, outside, run_client

APP_SUPPORT = "/Users/ann/Library/Application Support"
JOB = "com.example.weather.updater"

# Where the helper and the client would write on the host's own root, were they not
# inside the sandbox.
HOST_PATHS = (sandbox.SOCKET, "/var/run/com.quarnel.Vantle.Helper", sandbox.DATA_FOLDER, "/Users/ann",
              sandbox.LAUNCHCTL_LOG, "/Library/PrivilegedHelperTools/com.quarnel.Vantle.Helper")


def host_state():
    state = {}
    for path in HOST_PATHS:
        try:
            status = os.lstat(path)
            state[path] = (status.st_ino, status.st_mtime_ns, status.st_ctime_ns)
        except FileNotFoundError:
            state[path] = None
    return state


HOST_BEFORE = host_state()


class TheSixRequests(sandbox.TestCase):
    def test_the_version_query_answers_27(self):
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))

    def test_a_fresh_helper_hands_over_its_ledger_to_an_administrator_only(self):
        answer = run_client(ANN, "ledger-to-trash")
        self.assertEqual(answer, (SUCCEEDED, {"message": None}))
        self.assertEqual(run_client(BOB, "ledger-to-trash"), (REFUSED, {"message": sandbox.NOT_AUTHORIZED}))

    def test_making_the_trash_of_an_administrator_answers_null(self):
        self.assertEqual(run_client(ANN, "make-trash"), (SUCCEEDED, {"message": None}))

    def test_a_standard_account_is_refused_without_an_approval(self):
        self.assertEqual(run_client(BOB, "make-trash"), (REFUSED, {"message": sandbox.NOT_AUTHORIZED}))
        status, reply = run_client(BOB, "trash", "/Applications/Podcast Studio.app")
        self.assertEqual((status, reply["refused"]),
                         (REFUSED, {"/Applications/Podcast Studio.app": sandbox.NOT_AUTHORIZED}))
        self.assertTrue(os.path.isdir(outside("/Applications/Podcast Studio.app")))

    def test_daemon_commands_run_launchctl_with_their_fixed_argument_lists(self):
        target = "system/" + JOB
        cases = [
            ("bootstrap", ["bootstrap", "system", f"/Library/LaunchDaemons/{JOB}.plist"]),
            ("bootout", ["bootout", target]),
            ("kickstart", ["kickstart", target]),
            ("restart", ["kickstart", "-k", target]),
            ("enable", ["enable", target]),
            ("disable", ["disable", target]),
        ]
        for word, arguments in cases:
            with self.subTest(word):
                open(outside(sandbox.LAUNCHCTL_LOG), "w").close()
                self.assertEqual(run_client(ANN, "daemon", word, JOB), (SUCCEEDED, {"message": None}))
                with open(outside(sandbox.LAUNCHCTL_LOG)) as log:
                    self.assertEqual(log.read().splitlines(), ["\t".join(arguments)])

    def test_daemon_commands_refuse_jobs_they_may_not_touch_without_running_launchctl(self):
        cases = [
            ("a job of macOS", "kickstart", "com.apple.mDNSResponder", sandbox.INVALID_REQUEST),
            ("the helper's own job", "bootout", "com.quarnel.Vantle.Helper", sandbox.INVALID_REQUEST),
            ("an unknown command", "reload", JOB, sandbox.INVALID_REQUEST),
            ("a job nothing declares", "bootstrap", "com.example.nowhere", "The configuration file is missing."),
        ]
        for label, word, job, message in cases:
            with self.subTest(label):
                open(outside(sandbox.LAUNCHCTL_LOG), "w").close()
                self.assertEqual(run_client(ANN, "daemon", word, job), (REFUSED, {"message": message}))
                self.assertEqual(os.path.getsize(outside(sandbox.LAUNCHCTL_LOG)), 0)

    def test_a_hundred_items_go_to_the_trash_with_a_ledger_entry_each_and_come_back(self):
        paths = sandbox.make_items(APP_SUPPORT, [f"com.example.bulk.{n:03}" for n in range(100)])
        identities = {path: os.lstat(outside(path)) for path in paths}

        status, reply = run_client(ANN, "trash", *paths)
        self.assertEqual((status, reply["refused"]), (SUCCEEDED, {}))
        self.assertEqual(sorted(reply["moved"]), paths)
        entries = {entry["path"]: entry for entry in sandbox.ledger()}
        for path in paths:
            now = reply["moved"][path]
            self.assertEqual(os.path.dirname(now), "/Users/ann/.Trash")
            self.assertFalse(os.path.lexists(outside(path)))
            status = os.lstat(outside(now))
            self.assertEqual((status.st_dev, status.st_ino), (identities[path].st_dev, identities[path].st_ino))
            entry = entries[path]
            self.assertEqual(entry["user"], ANN)
            self.assertEqual(entry["identity"]["inode"], status.st_ino)
            self.assertIn("device", entry["identity"])
            self.assertIn("birth", entry["identity"])
            self.assertIn("date", entry)

        for path in paths:
            self.assertEqual(run_client(ANN, "put-back", reply["moved"][path], path), (SUCCEEDED, {"message": None}),
                             path)
            self.assertEqual(os.lstat(outside(path)).st_ino, identities[path].st_ino)
        left = {entry["path"] for entry in sandbox.ledger()}
        self.assertFalse(left & set(paths), "put back items keep their ledger entries")

    def test_zz_the_ledger_goes_to_the_trash_as_a_folder_ann_owns(self):
        # Named to run last: it takes the data folder away from the tests above.
        [path] = sandbox.make_items(APP_SUPPORT, ["com.example.ledger"])
        status, reply = run_client(ANN, "trash", path)
        self.assertEqual(status, SUCCEEDED, reply)

        answer = run_client(ANN, "ledger-to-trash")
        self.assertEqual(answer, (SUCCEEDED, {"message": None}))
        handed = outside("/Users/ann/.Trash/com.quarnel.Vantle.Helper")
        self.assertEqual(os.lstat(handed).st_uid, ANN)
        self.assertEqual(os.lstat(handed + "/moved.plist").st_uid, ANN)
        self.assertFalse(os.path.lexists(outside(sandbox.DATA_FOLDER)))
        with open(handed + "/moved.plist", "rb") as file:
            self.assertIn(path, [entry["path"] for entry in sandbox.plistlib.load(file)])

    def test_zzz_nothing_the_helper_wrote_landed_outside_the_sandbox(self):
        # Named to run after every request above; HOST_BEFORE was taken before the first.
        self.assertEqual(host_state(), HOST_BEFORE)

if __name__ == "__main__":
    sandbox.main()

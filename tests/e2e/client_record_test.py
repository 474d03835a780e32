"""The client's own record of what it moved, through the real helper and the real client:
list, put back by either path or the last moved, and a record the helper never trusts."""

import json
import os
import shutil
import subprocess

import sandbox
from sandbox import ANN, BOB, REFUSED, STAFF, SUCCEEDED, outside

APP_SUPPORT = "/Users/ann/Library/Application Support"
STATE = "/Users/ann/.local/state/vantle"
RECORD = STATE + "/moved.json"
TRASH = "/Users/ann/.Trash"
UNRECORDED = 4  # the client's record could not be read or written, or lacks the item
CHROOT = shutil.which("chroot")  # found with the suite's own PATH; the client gets a small one


def client(user, *words, home=True):
    """Runs the client as an account with a small environment of its own: HOME is the
    account's home, or unset so that the client asks the user database. Gives
    (exit status, standard output, standard error), as bytes."""
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    if home:
        environment["HOME"] = {ANN: "/Users/ann", BOB: "/Users/bob"}[user]
    done = subprocess.run([CHROOT, f"--userspec={user}:{STAFF}", sandbox.root(), sandbox.CLIENT, *words],
                          env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    return done.returncode, done.stdout, done.stderr


def listed(user=ANN, home=True):
    """The client's list as JSON."""
    status, output, errors = client(user, "--json", "list", home=home)
    assert status == SUCCEEDED, (status, output, errors)
    return json.loads(output)


def record_entries():
    with open(outside(RECORD)) as file:
        return json.load(file)["moved"]


class TheClientsRecord(sandbox.TestCase):
    def setUp(self):
        super().setUp()
        shutil.rmtree(outside("/Users/ann/.local"), ignore_errors=True)

    def test_two_items_are_listed_put_back_by_their_original_path_and_as_the_last(self):
        first, second = sandbox.make_items(APP_SUPPORT, ["com.example.record.first", "com.example.record.second"])
        identities = {path: os.lstat(outside(path)).st_ino for path in (first, second)}

        status, output, errors = client(ANN, "trash", first, second)
        self.assertEqual(status, SUCCEEDED, (output, errors))
        self.assertEqual(errors, b"")

        status, output, _ = client(ANN, "list")
        self.assertEqual(status, SUCCEEDED)
        lines = [line.split("\t") for line in output.decode().splitlines()]
        self.assertEqual([fields[0] for fields in lines], [first, second])
        for path, trash, when in lines:
            self.assertEqual(os.path.dirname(trash), TRASH)
            self.assertEqual(os.lstat(outside(trash)).st_ino, identities[path])
            self.assertRegex(when, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(os.lstat(outside(RECORD)).st_uid, ANN)
        self.assertEqual(os.lstat(outside(RECORD)).st_mode & 0o777, 0o600)
        self.assertEqual(os.lstat(outside(STATE)).st_mode & 0o777, 0o700)

        status, output, errors = client(ANN, "put-back", first)
        self.assertEqual(status, SUCCEEDED, (output, errors))
        self.assertEqual(output.decode(), f"Put back where it was:\n  {first}\n    was {lines[0][1]}\n")
        self.assertEqual(os.lstat(outside(first)).st_ino, identities[first])
        self.assertEqual([item["path"] for item in listed()], [second])

        status, output, errors = client(ANN, "--json", "put-back", "--last")
        self.assertEqual(status, SUCCEEDED, (output, errors))
        self.assertEqual(json.loads(output), {"message": None, "path": second, "trash": lines[1][1]})
        self.assertEqual(os.lstat(outside(second)).st_ino, identities[second])

        self.assertEqual(client(ANN, "list"), (SUCCEEDED, b"", b""))
        self.assertEqual(record_entries(), [])
        status, _, errors = client(ANN, "put-back", "--last")
        self.assertEqual(status, UNRECORDED)
        self.assertIn(b"moved nothing", errors)

    def test_an_item_is_put_back_by_its_trash_path_and_the_list_pipes_with_nul_bytes(self):
        [path] = sandbox.make_items(APP_SUPPORT, ["com.example.record.nul"])
        status, output, errors = client(ANN, "trash", path, home=False)
        self.assertEqual(status, SUCCEEDED, (output, errors))

        status, output, _ = client(ANN, "-0", "list", home=False)
        self.assertEqual(status, SUCCEEDED)
        fields = output.split(b"\0")
        self.assertEqual(fields[-1], b"", "every field ends with a NUL byte")
        self.assertEqual(len(fields), 4)
        original, trash = fields[0].decode(), fields[1].decode()
        self.assertEqual(original, path)

        status, output, errors = client(ANN, "put-back", trash, home=False)
        self.assertEqual(status, SUCCEEDED, (output, errors))
        self.assertTrue(os.path.isdir(outside(path)))
        self.assertEqual(listed(home=False), [])

    def test_the_helper_checks_its_own_ledger_whatever_the_record_says(self):
        [path] = sandbox.make_items(APP_SUPPORT, ["com.example.record.forged"])
        self.assertEqual(client(ANN, "trash", path)[0], SUCCEEDED)
        [entry] = record_entries()
        elsewhere = "/Users/ann/Library/Application Support/com.example.record.elsewhere"
        with open(outside(RECORD), "w") as file:
            json.dump({"version": 1, "moved": [dict(entry, path=elsewhere)]}, file)

        status, output, errors = client(ANN, "put-back", elsewhere)
        self.assertEqual(status, REFUSED, (output, errors))
        self.assertTrue(os.path.isdir(outside(entry["trash"])), "the item stays in the Trash")
        self.assertFalse(os.path.lexists(outside(elsewhere)))
        self.assertEqual(len(record_entries()), 1, "a refused put back keeps its entry")

    def test_items_gone_from_the_trash_leave_the_list_and_each_account_has_its_own(self):
        kept, emptied = sandbox.make_items(APP_SUPPORT, ["com.example.record.kept", "com.example.record.emptied"])
        self.assertEqual(client(ANN, "trash", kept, emptied)[0], SUCCEEDED)
        gone = next(item["trash"] for item in listed() if item["path"] == emptied)
        shutil.rmtree(outside(gone))

        self.assertEqual([item["path"] for item in listed()], [kept])
        self.assertEqual([entry["path"] for entry in record_entries()], [kept])
        self.assertEqual(listed(BOB), [])
        status, _, errors = client(BOB, "put-back", kept)
        self.assertEqual(status, UNRECORDED)
        self.assertIn(b"not among the items this client moved", errors)

    def test_a_damaged_record_is_a_clear_error_and_moves_still_go_through(self):
        os.makedirs(outside(STATE), mode=0o700)
        with open(outside(RECORD), "w") as file:
            file.write('{"version": 1, "moved": [')
        for path in (STATE, RECORD):
            os.chown(outside(path), ANN, STAFF)

        status, output, errors = client(ANN, "list")
        self.assertEqual((status, output), (UNRECORDED, b""))
        self.assertEqual(errors.decode(), f"vantle: {RECORD} is not a record of moved items (it is not JSON)\n")

        [path] = sandbox.make_items(APP_SUPPORT, ["com.example.record.damaged"])
        status, output, errors = client(ANN, "trash", path)
        self.assertEqual(status, SUCCEEDED, "the move is the helper's to answer")
        self.assertTrue(output.startswith(b"Moved to the Trash:\n"))
        self.assertTrue(errors.startswith(b"vantle: done, but this client's record of moved items is not up to date"))
        with open(outside(RECORD)) as file:
            self.assertEqual(file.read(), '{"version": 1, "moved": [', "a record it cannot read is left alone")


if __name__ == "__main__":
    sandbox.main()

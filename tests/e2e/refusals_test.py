"""The path policy's refusals on real paths, and a name already taken in the Trash."""

import os

import sandbox
from sandbox import ANN, REFUSED, SUCCEEDED, outside, run_client

# Items the helper must leave where they are, whatever an administrator asks.
REFUSED_ITEMS = [
    ("the login keychain", "/Users/ann/Library/Keychains/login.keychain-db", sandbox.IRREPLACEABLE),
    ("the mail folder", "/Users/ann/Library/Mail", sandbox.IRREPLACEABLE),
    ("an ssh key", "/Users/ann/.ssh/id_ed25519", sandbox.IRREPLACEABLE),
    ("a browser profile holding a wallet",
     "/Users/ann/Library/Application Support/Google/Chrome/Default", sandbox.IRREPLACEABLE),
    ("the browser folder above that profile",
     "/Users/ann/Library/Application Support/Google", sandbox.IRREPLACEABLE),
    ("the wallet's own storage",
     "/Users/ann/Library/Application Support/Google/Chrome/Default/Local Extension Settings/"
     "nkbihfbeogaeaoehlefnkodbefgpgknn", sandbox.IRREPLACEABLE),
    ("the system keychain", "/Library/Keychains/System.keychain", sandbox.IRREPLACEABLE),
    ("a part of macOS", "/System/Library/CoreServices/Finder.app", sandbox.OUTSIDE),
    ("a macOS job", "/System/Library/LaunchDaemons/com.apple.mDNSResponder.plist", sandbox.OUTSIDE),
    ("another application's executable",
     "/Applications/Podcast Studio.app/Contents/MacOS/Podcast Studio", sandbox.NOT_AN_APPLICATION),
    ("another application's information", "/Applications/Podcast Studio.app/Contents/Info.plist",
     sandbox.NOT_AN_APPLICATION),
    ("an application inside another", "/Applications/Podcast Studio.app/Contents/Helpers/Recorder.app",
     sandbox.PART_OF_ANOTHER_APP),
    ("a cache in another account's home", "/Users/bob/Library/Caches/com.example.Sketchpad", sandbox.OUTSIDE),
    ("a document in another account's home", "/Users/bob/Documents/Notes.txt", sandbox.OUTSIDE),
    ("another account's ssh key", "/Users/bob/.ssh/id_ed25519", sandbox.IRREPLACEABLE),
    ("the applications folder itself", "/Applications", sandbox.OUTSIDE),
    ("a command link that still leads to its tool", "/usr/local/bin/sketch", sandbox.LEADS_SOMEWHERE),
]


class PathPolicyRefusals(sandbox.TestCase):
    def test_irreplaceable_and_foreign_items_stay_where_they_are_with_their_sentence(self):
        sandbox.make_items("/Applications/Podcast Studio.app/Contents/Helpers", ["Recorder.app"], owner=0)
        paths = [path for _, path, _ in REFUSED_ITEMS]
        before = {path: os.lstat(outside(path)).st_ino for path in paths}

        status, reply = run_client(ANN, "trash", *paths)
        self.assertEqual(status, REFUSED)
        self.assertEqual(reply["moved"], {})
        for label, path, sentence in REFUSED_ITEMS:
            with self.subTest(label):
                self.assertEqual(reply["refused"].get(path), sentence)
                self.assertEqual(os.lstat(outside(path)).st_ino, before[path])
        in_trash = set(os.listdir(outside("/Users/ann/.Trash")))
        self.assertFalse(in_trash & {os.path.basename(path) for path in paths}, in_trash)

    def test_an_item_whose_name_is_taken_in_the_trash_gets_a_free_name_and_comes_back(self):
        [path] = sandbox.make_items("/Users/ann/Library/Caches", ["com.example.Collide"])
        [taken] = sandbox.make_items("/Users/ann/.Trash", ["com.example.Collide"])
        taken_inode = os.lstat(outside(taken)).st_ino
        inode = os.lstat(outside(path)).st_ino

        status, reply = run_client(ANN, "trash", path)
        self.assertEqual((status, reply["refused"]), (SUCCEEDED, {}))
        now = reply["moved"][path]
        self.assertEqual(os.path.dirname(now), "/Users/ann/.Trash")
        self.assertNotEqual(now, taken)
        # The number goes before the extension, as Finder names a second copy.
        self.assertEqual(os.path.basename(now), "com.example 2.Collide")
        self.assertEqual(os.lstat(outside(now)).st_ino, inode)
        self.assertEqual(os.lstat(outside(taken)).st_ino, taken_inode, "the item already there was replaced")

        self.assertEqual(run_client(ANN, "put-back", now, path), (SUCCEEDED, {"message": None}))
        self.assertEqual(os.lstat(outside(path)).st_ino, inode)
        self.assertEqual(os.lstat(outside(taken)).st_ino, taken_inode)
        os.rename(outside(taken), outside("/Users/ann/Library/Caches/com.example.Collide.taken"))

    def test_an_item_in_the_trash_the_helper_never_moved_stays_there(self):
        [stray] = sandbox.make_items("/Users/ann/.Trash", ["com.example.Stray"])
        destination = "/Users/ann/Library/Caches/com.example.Stray"
        status, reply = run_client(ANN, "put-back", stray, destination)
        self.assertEqual(status, REFUSED)
        self.assertTrue(reply["message"].startswith("Vantle’s helper has no record of moving this from there"))
        self.assertTrue(os.path.isdir(outside(stray)))
        self.assertFalse(os.path.lexists(outside(destination)))
        os.rename(outside(stray), outside("/Users/ann/Library/Caches/com.example.Stray.kept"))


if __name__ == "__main__":
    sandbox.main()

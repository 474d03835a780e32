"""The Debian package made from the install rules: built with CPack from a build folder,
it holds exactly the expected files with their owners and modes, its maintainer scripts
set the client set-group-ID to its own group, both programs keep their signature through
stripping, and lintian finds no error.

    check_package.py BUILD-FOLDER
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

HELPER = "./Library/PrivilegedHelperTools/com.quarnel.Vantle.Helper"
CLIENT = "./usr/bin/vantle"

# Every file of the package: mode and owner as dpkg-deb shows them.
FILES = {
    HELPER: "-rwxr-xr-x root/root",
    CLIENT: "-rwxr-xr-x root/root",  # set-group-ID vantle by dpkg-statoverride at configure
    "./lib/systemd/system/com.quarnel.Vantle.Helper.service": "-rw-r--r-- root/root",
    "./lib/systemd/system/com.quarnel.Vantle.Helper.socket": "-rw-r--r-- root/root",
    "./usr/lib/sysusers.d/vantle.conf": "-rw-r--r-- root/root",
    "./usr/lib/tmpfiles.d/vantle.conf": "-rw-r--r-- root/root",
    "./usr/share/doc/vantle/changelog.gz": "-rw-r--r-- root/root",
    "./usr/share/doc/vantle/copyright": "-rw-r--r-- root/root",
    "./usr/share/lintian/overrides/vantle": "-rw-r--r-- root/root",
    "./usr/share/man/man1/vantle.1.gz": "-rw-r--r-- root/root",
    "./usr/share/bash-completion/completions/vantle": "-rw-r--r-- root/root",
}


def run(*words, cwd=None):
    done = subprocess.run(words, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(words)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vantle-package-")
        run("cpack", "-G", "DEB", "-B", cls.folder, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        [cls.deb] = [os.path.join(cls.folder, name) for name in os.listdir(cls.folder) if name.endswith(".deb")]
        cls.tree = os.path.join(cls.folder, "tree")
        run("dpkg-deb", "--extract", cls.deb, cls.tree)
        cls.control = os.path.join(cls.folder, "control")
        run("dpkg-deb", "--control", cls.deb, cls.control)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_it_holds_exactly_the_files_with_their_owners_and_modes(self):
        files, folders = {}, []
        for line in run("dpkg-deb", "--contents", self.deb).splitlines():
            mode, owner, _size, _day, _time, path = line.split(None, 5)
            if mode.startswith("d"):
                folders.append((path, mode, owner))
            else:
                files[path] = f"{mode} {owner}"
        self.assertEqual(files, FILES)
        for path, mode, owner in folders:
            self.assertEqual((mode, owner), ("drwxr-xr-x", "root/root"), path)

    def test_configuring_makes_the_client_set_group_id_to_its_own_group(self):
        with open(os.path.join(self.control, "postinst")) as file:
            postinst = file.read()
        self.assertIn("dpkg-statoverride --update --add root vantle 2755 /usr/bin/vantle", postinst)
        self.assertIn("systemd-sysusers vantle.conf", postinst)
        with open(os.path.join(self.tree, "usr/lib/sysusers.d/vantle.conf")) as file:
            groups = re.findall(r"^g (\S+)", file.read(), re.MULTILINE)
        self.assertEqual(groups, ["vantle", "admin"])
        for script in ("postinst", "prerm", "postrm"):
            self.assertEqual(os.stat(os.path.join(self.control, script)).st_mode & 0o777, 0o755, script)

    def test_both_programs_are_stripped_and_keep_their_signature(self):
        for program in (HELPER, CLIENT):
            sections = run("readelf", "--section-headers", "--wide", os.path.join(self.tree, program))
            self.assertIn(".vantle_signature", sections, program)
            self.assertNotIn(".symtab", sections, program)
            self.assertNotIn(".debug_info", sections, program)

    def test_lintian_finds_no_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        done = subprocess.run(["lintian", "--allow-root", "--fail-on", "error", self.deb], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The helper started by systemd through its socket unit (deploy/systemd), as launchd
starts an on-demand daemon for its service. Runs only where systemd manages the machine.

The units are installed under names of their own as runtime units (in /run, gone at the
next boot and removed afterwards), pointed into the sandbox: the socket at the sandbox's
/var/run, the service with the sandbox as its root folder."""

import json
import os
import shutil
import subprocess
import time
import unittest
import uuid

import sandbox
from sandbox import ANN, SUCCEEDED, outside

UNITS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "systemd")
RUNTIME_UNITS = "/run/systemd/system"


def host_usr():
    """The host's /usr folders to bind into the sandbox root, as deploy/sandbox does."""
    return " ".join("/usr/" + name for name in sorted(os.listdir("/usr"))
                    if name != "local" and os.path.isdir("/usr/" + name) and not os.path.islink("/usr/" + name))


def sandbox_properties():
    # systemd sets these up in a namespace of its own, where deploy/sandbox's binds are absent.
    return {"RootDirectory": sandbox.root(), "MountAPIVFS": "yes", "BindReadOnlyPaths": host_usr()}


def client_in_systemd(*words):
    """The client run by systemd with the service's root folder, so that the helper sees it
    as it sees itself."""
    properties = [f"--property={key}={value}" for key, value in sandbox_properties().items()]
    done = subprocess.run(["systemd-run", "--quiet", "--wait", "--pipe", "--collect", f"--uid={ANN}",
                           f"--gid={sandbox.STAFF}", *properties, sandbox.CLIENT, "--json", *words],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    try:
        return done.returncode, json.loads(done.stdout)
    except json.JSONDecodeError:
        return done.returncode, done.stdout + done.stderr


def systemctl(*words):
    return subprocess.run(["systemctl", *words], stdin=subprocess.DEVNULL, capture_output=True, text=True)


class SocketActivation(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir("/run/systemd/system") or shutil.which("systemctl") is None:
            self.skipTest("systemd does not manage this machine")
        self.name = "vantle-e2e-" + uuid.uuid4().hex[:8]
        self.written = []
        self.addCleanup(self.remove_units)
        with open(os.path.join(UNITS, "com.quarnel.Vantle.Helper.socket")) as file:
            socket_unit = file.read()
        with open(os.path.join(UNITS, "com.quarnel.Vantle.Helper.service")) as file:
            service_unit = file.read()
        socket_unit = socket_unit.replace("ListenStream=/var/run/com.quarnel.Vantle.Helper",
                                          "ListenStream=" + outside(sandbox.SOCKET))
        service_unit = service_unit.replace("com.quarnel.Vantle.Helper.socket", self.name + ".socket")
        settings = "".join(f"{key}={value}\n" for key, value in sandbox_properties().items())
        service_unit = service_unit.replace("[Service]\n", "[Service]\n" + settings)
        self.write(self.name + ".socket", socket_unit)
        self.write(self.name + ".service", service_unit)
        self.assertEqual(systemctl("daemon-reload").returncode, 0)
        started = systemctl("start", self.name + ".socket")
        self.assertEqual(started.returncode, 0, started.stderr)

    def write(self, name, text):
        path = os.path.join(RUNTIME_UNITS, name)
        with open(path, "w") as file:
            file.write(text)
        self.written.append(path)

    def remove_units(self):
        systemctl("stop", self.name + ".socket", self.name + ".service")
        for path in self.written:
            os.remove(path)
        systemctl("daemon-reload")

    def test_the_first_client_starts_the_helper_and_the_socket_outlives_its_idle_exit(self):
        self.assertNotEqual(systemctl("is-active", self.name + ".service").stdout.strip(), "active")
        self.assertEqual(client_in_systemd("version"), (SUCCEEDED, {"version": 27}))
        self.assertEqual(systemctl("is-active", self.name + ".service").stdout.strip(), "active")

        deadline = time.monotonic() + 60
        while systemctl("is-active", self.name + ".service").stdout.strip() == "active":
            self.assertLess(time.monotonic(), deadline, "the helper did not end when idle")
            time.sleep(1)
        self.assertEqual(client_in_systemd("version"), (SUCCEEDED, {"version": 27}))

    def test_the_helpers_lines_reach_the_journal_under_its_unit_with_subsystem_and_category(self):
        self.assertEqual(client_in_systemd("make-trash"), (SUCCEEDED, {"message": None}))
        wanted = {"MESSAGE": f"Make its Trash for account {ANN}: done", "SUBSYSTEM": "com.quarnel.Vantle.Helper",
                  "CATEGORY": "Requests", "_SYSTEMD_UNIT": self.name + ".service"}
        deadline = time.monotonic() + 10
        while True:
            shown = subprocess.run(["journalctl", "--unit", self.name + ".service", "--output", "json",
                                    "--no-pager"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
            entries = [json.loads(line) for line in shown.stdout.splitlines() if line.strip()]
            if any(all(entry.get(key) == value for key, value in wanted.items()) for entry in entries):
                return
            self.assertLess(time.monotonic(), deadline, f"no journal entry with {wanted}: {entries}")
            time.sleep(0.2)


if __name__ == "__main__":
    sandbox.main()

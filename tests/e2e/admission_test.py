"""Which programs the helper talks to: only the client signed as the main application,
by the helper's own team, lying in a folder chain only root can change, installed
set-group-ID to its own group, and no other program of the account speaking through it."""

import ctypes
import errno
import os
import signal
import socket
import stat
import subprocess
import time

import sandbox
from hostile import as_account_inside, full_pipe, read_frame, request_frame
from sandbox import ANN, BOB, CLIENT, FAILED, SUCCEEDED, run_client

TOOLS = "/Applications/Vantle.app/Contents/Helpers"


def variant(name):
    return os.path.join(sandbox.build(), "tests", "e2e", "variants", name)


PIDFD_GETFD = 438  # the system call's number on x86-64 and arm64 alike


def borrow_the_clients_connection(stop):
    """Starts the signed client so that it stalls with its connection open (its output goes
    to a pipe that is already full), stops it too when asked, and tries to copy its socket
    with pidfd_getfd and to speak through it."""
    libc = ctypes.CDLL(None, use_errno=True)
    full_read, full_write = full_pipe()
    client = subprocess.Popen([CLIENT, "--json", "version"], stdin=subprocess.DEVNULL, stdout=full_write,
                              stderr=full_write)
    outcome = {"taken": False, "answer": None, "errors": []}
    try:
        pidfd = os.pidfd_open(client.pid)
        deadline = time.monotonic() + 3
        taken = None
        while taken is None and time.monotonic() < deadline and client.poll() is None:
            for target in range(3, 12):
                fd = libc.syscall(PIDFD_GETFD, pidfd, target, 0)
                if fd < 0:
                    error = errno.errorcode.get(ctypes.get_errno(), "?")
                    if error not in outcome["errors"]:
                        outcome["errors"].append(error)
                    continue
                if stat.S_ISSOCK(os.fstat(fd).st_mode):
                    taken = socket.socket(fileno=fd)
                    break
                os.close(fd)
        if taken is None:
            return outcome
        outcome["taken"] = True
        if stop:
            os.kill(client.pid, signal.SIGSTOP)
        # Until the client has connected, the copy is the same unconnected socket.
        while time.monotonic() < deadline:
            try:
                taken.getpeername()
                break
            except OSError:
                time.sleep(0.001)
        time.sleep(0.2)
        taken.sendall(request_frame(7, "protocolVersionWithReply:", []))
        answer = read_frame(taken)
        outcome["answer"] = answer.get("reply") if answer else None
        return outcome
    finally:
        client.kill()
        os.close(full_read)
        os.close(full_write)
        client.wait()


class ClientAdmission(sandbox.TestCase):
    def test_the_signed_client_is_served(self):
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))

    def test_programs_that_fail_the_requirement_are_turned_away_unanswered(self):
        cases = [
            ("an unsigned copy of the client", variant("vantle_unsigned"), TOOLS + "/vantle-unsigned"),
            ("the client signed by another team", variant("vantle_other_team"), TOOLS + "/vantle-other-team"),
            ("the client signed as another application", variant("vantle_other_identifier"),
             TOOLS + "/vantle-other-identifier"),
            ("the signed client where any account could swap it", os.path.join(sandbox.build(), "client", "vantle"),
             "/private/tmp/vantle"),
        ]
        for label, source, inside in cases:
            with self.subTest(label):
                sandbox.install_program(source, inside)
                status, reply = run_client(ANN, "version", program=inside)
                self.assertEqual(status, FAILED, reply)
                self.assertNotIn("27", str(reply))
        # The helper still serves the real client after turning the others away.
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))

    def test_the_signed_client_installed_without_its_group_is_turned_away(self):
        inside = sandbox.install_program(os.path.join(sandbox.build(), "client", "vantle"), TOOLS + "/vantle-plain",
                                         client_group=False)
        for user in (ANN, BOB):
            with self.subTest(user=user):
                status, reply = run_client(user, "version", program=inside)
                self.assertEqual(status, FAILED, reply)
                self.assertNotIn("27", str(reply))

    def test_no_other_program_of_the_account_can_take_an_admitted_clients_connection(self):
        for label, stop in (("the client stalled on a full output pipe", False),
                            ("the client stalled and stopped", True)):
            with self.subTest(label):
                outcome = as_account_inside(ANN, lambda: borrow_the_clients_connection(stop))
                self.assertNotIn("error", outcome, outcome)
                self.assertFalse(outcome["taken"], outcome)
                self.assertIsNone(outcome["answer"], outcome)
                self.assertIn("EPERM", outcome["errors"], outcome)
        self.assertEqual(run_client(ANN, "version"), (SUCCEEDED, {"version": 27}))

    def test_a_preloaded_library_never_runs_inside_an_admitted_client(self):
        library = sandbox.install_program(os.path.join(sandbox.build(), "tests", "platform", "security",
                                                       "libvantle_test_preload.so"), "/private/tmp/preload.so",
                                          client_group=False)
        plain = sandbox.install_program(os.path.join(sandbox.build(), "client", "vantle"), TOOLS + "/vantle-plain",
                                        client_group=False)
        cases = [
            ("the installed client: served, the library ignored", CLIENT, SUCCEEDED, False),
            ("a copy without the group: the library runs, the copy is turned away", plain, FAILED, True),
        ]
        for number, (label, program, expected, runs) in enumerate(cases):
            with self.subTest(label):
                marker = f"/private/tmp/preloaded-{number}"
                # A sanitizer's runtime would refuse to run after a preloaded library.
                asan = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                environment = dict(os.environ, LD_PRELOAD=library, VANTLE_PRELOAD_MARKER=marker, ASAN_OPTIONS=asan)
                done = subprocess.run(sandbox.as_account(ANN, program, "--json", "version"),
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=60, env=environment)
                self.assertEqual(done.returncode, expected, done.stdout + done.stderr)
                self.assertEqual(os.path.exists(sandbox.outside(marker)), runs)


if __name__ == "__main__":
    sandbox.main()

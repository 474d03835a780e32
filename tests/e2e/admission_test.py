"""Which programs the helper talks to: only the client signed as the main application,
by the helper's own team, lying in a folder chain only root can change."""

import os

import sandbox
from sandbox import ANN, FAILED, SUCCEEDED, run_client

TOOLS = "/Applications/Vantle.app/Contents/Helpers"


def variant(name):
    return os.path.join(sandbox.build(), "tests", "e2e", "variants", name)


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


if __name__ == "__main__":
    sandbox.main()

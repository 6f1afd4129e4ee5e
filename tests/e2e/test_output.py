"""Output that never reaches its reader: every command that prints its result
fails when standard output is full, closed or a pipe nobody reads, as the
error and usage on standard error with exit status 1; nothing is reported as
success."""

import os
import subprocess
import unittest

from helpers.cvl import (BASH_USAGE, CALL_USAGE, COMPANY_QUERY_USAGE, DEPART_SEARCH_USAGE, GOODS_SEARCH_USAGE, LIST_USAGE,
                 ROOT_USAGE, child_env, command, fail)
from helpers.gateway import GatewayCase

# Each command with the answer that makes it print, and its usage.
COMMANDS = [
    (["--version"], None, ROOT_USAGE),
    (["--help"], None, ROOT_USAGE),
    (["completion", "bash"], None, BASH_USAGE),
    (["api", "call", "--method", "m", "--json", "{}"], '{"code":200,"result":{"data":[1]}}', CALL_USAGE),
    (["company", "query", "--name", "n"], '{"code":200,"result":{"data":[{"companyId":"1"}]}}',
     COMPANY_QUERY_USAGE),
    (["depart", "search", "--code", "d"], '{"code":200,"result":{}}', DEPART_SEARCH_USAGE),
    (["goods", "search", "-g", "g"], '{"code":200,"result":{}}', GOODS_SEARCH_USAGE),
    (["docs", "list"], "[]", LIST_USAGE),
]


class LostOutput(GatewayCase):
    def run_to(self, args, answer, stdout):
        """Runs the command with standard output on `stdout` (a file object or
        descriptor); returns (status, stderr text)."""
        if answer is not None:
            self.answer(answer)
        proc = subprocess.run(command(args), env=child_env(self.env()), stdout=stdout, stderr=subprocess.PIPE,
                              timeout=120)
        return proc.returncode, proc.stderr.decode("utf-8", "replace")

    def test_full_disk(self):
        for args, answer, usage in COMMANDS:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                self.assertEqual(self.run_to(args, answer, full),
                                 (1, fail("write /dev/stdout: no space left on device", usage)))

    def test_reader_gone(self):
        """A pipe whose reading end is closed before the command writes:
        broken pipe, whatever the size of the output."""
        for args, answer, usage in COMMANDS:
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    got = self.run_to(args, answer, write_end)
                finally:
                    os.close(write_end)
                self.assertEqual(got, (1, fail("write /dev/stdout: broken pipe", usage)))

    def test_output_written_is_success(self):
        """The check is on lost output only: a command whose output arrived
        still succeeds."""
        for args, answer, _ in COMMANDS:
            with self.subTest(args=args):
                if answer is not None:
                    self.answer(answer)
                read_end, write_end = os.pipe()
                with os.fdopen(read_end, "rb") as reader:
                    proc = subprocess.Popen(command(args), env=child_env(self.env()), stdout=write_end,
                                            stderr=subprocess.PIPE)
                    os.close(write_end)
                    out = reader.read()
                    err = proc.stderr.read()
                    proc.stderr.close()
                    self.assertEqual((proc.wait(timeout=120), err), (0, b""))
                    self.assertTrue(out)


if __name__ == "__main__":
    unittest.main()

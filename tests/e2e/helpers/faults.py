"""What the suites of failures share: the commands that reach the network,
with their usage and the prefixes of their errors, and FaultCase, a
gateway case that runs each command against a scripted peer."""

import re
import subprocess

from helpers.cvl import CALL_USAGE, DOCS_GET_USAGE, LIST_USAGE, child_env, command
from helpers.gateway import INDEX, GatewayCase, TestServer

GATEWAY_URL = "https://open.corvella.com/open/openapi/do"
INDEX_URL = "https://open.corvella.com" + INDEX
DETAIL_URL = "https://open.corvella.com/developer/vuvivovo/methods/x.json"

# Each command with its usage and what its error says for a failure before
# the response header (the URL of the request follows) and while reading the
# body (the cause follows).
COMMANDS = {
    "api call": (["api", "call", "--method", "erp.test", "--json", "{}"], CALL_USAGE,
                 '调用API失败: 发送请求失败: Post "%s": ' % GATEWAY_URL, "调用API失败: 读取响应体失败: "),
    "docs list": (["docs", "list"], LIST_USAGE, '获取methods-index.json失败：Get "%s": ' % INDEX_URL, ""),
    "docs get": (["docs", "get", "-m", "x"], DOCS_GET_USAGE, '获取方法详细定义失败：Get "%s": ' % DETAIL_URL, ""),
}

# A body that is a whole envelope, so that only its loss can fail the call.
BODY = '{"code":200,"msg":"' + "m" * 200 + '"}'
HALF = BODY[:len(BODY) // 2]


class FaultCase(GatewayCase):
    def assert_failed(self, result, out, usage, message):
        """The run failed with exit status 1, printed `out`, and its standard
        error is the error line matching `message` (a pattern) and the usage."""
        status, got_out, err = result
        self.assertEqual((status, got_out), (1, out), err)
        self.assertRegex(err, "^Error: " + message + "\n" + re.escape(usage) + "\n$")

    def side_by_side(self, runs):
        """Each run, (arguments, script), against a server of its own, all at
        once (for peers that make a run wait out a limit); their results,
        (status, stdout, stderr), in order."""
        started = []
        try:
            for args, script in runs:
                server = TestServer().start()
                started.append((server, None))
                server.set_script(script)
                proc = subprocess.Popen(command(args), env=child_env(server.env(base=self.env())),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                started[-1] = (server, proc)
            results = []
            for _, proc in started:
                out, err = proc.communicate(timeout=300)
                results.append((proc.returncode, out.decode(), err.decode()))
            return results
        finally:
            for server, proc in started:
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
                server.stop()

    def run_cases(self, cases):
        """Each case, (script, "before" or "body", cause, what docs print),
        through every command: failed before the response header (the call's
        error) or while reading the body (the body's error)."""
        for script, when, cause, docs_out in cases:
            for name, (args, usage, before, body) in COMMANDS.items():
                with self.subTest(script=script, command=name):
                    self.server.set_script(script)
                    prefix = before if when == "before" else body
                    out = "" if name == "api call" else docs_out
                    self.assert_failed(self.cvl(*args), out, usage, re.escape(prefix + cause))

"""api call end to end, where a case is more than one fixed text (the
fixed texts are in tests/golden/api_call.golden): large parameters through
a pipe, compressed envelopes, failures whose cause is the transport's."""

import base64
import unittest
import zlib

from helpers.cvl import CALL_USAGE
from helpers.gateway import GatewayCase


class Parameters(GatewayCase):
    def setUp(self):
        super().setUp()
        self.answer('{"code":200}')

    def test_file_from_a_pipe(self):
        """--file /dev/stdin: large parameters come through a pipe."""
        big = '{"k":"' + "v" * (1 << 20) + '"}'
        status, _, err = self.cvl("api", "call", "--method", "erp.test", "--file", "/dev/stdin", stdin=big.encode())
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.gateway_request()["bizcontent"], big)


class Presentation(GatewayCase):
    def call(self):
        return self.cvl("api", "call", "--method", "erp.test", "--json", "{}")

    def test_envelope_in_several_gzip_members(self):
        envelope = b'{"code":200,"msg":"in two members","result":{"data":[1,2]}}'
        body = zlib.compress(envelope[:20], 6, 31) + zlib.compress(envelope[20:], 6, 31)
        self.answer(headers={"Content-Encoding": "gzip"}, body_base64=base64.b64encode(body).decode())
        self.assertEqual(self.call(), (0, '{\n  "code": 200,\n  "msg": "in two members",\n  "subCode": "",\n'
                                          '  "result": {\n    "data": [\n      1,\n      2\n    ]\n  },\n'
                                          '  "contextId": ""\n}\n', ""))

    def test_transport_failures(self):
        cases = [
            ({"rules": [], "proxy": {"refuse": 403}}, "调用API失败: 发送请求失败: Post \"https://open.corvella.com"
                                                      "/open/openapi/do\": "),
            ({"rules": [], "cert": "untrusted"}, "调用API失败: 发送请求失败: Post \"https://open.corvella.com"
                                                 "/open/openapi/do\": "),
            ({"rules": [], "cert": "wrong_host"}, "调用API失败: 发送请求失败: Post \"https://open.corvella.com"
                                                  "/open/openapi/do\": "),
            ([{"status": 200, "body": '{"code":200,"msg":"long enough"}', "cut_mid_body": True}],
             "调用API失败: 读取响应体失败: "),
        ]
        for script, prefix in cases:
            with self.subTest(script=script):
                self.server.set_script(script)
                status, out, err = self.call()
                self.assertEqual((status, out), (1, ""))
                self.assertTrue(err.startswith("Error: " + prefix), err)
                self.assertTrue(err.endswith("\n" + CALL_USAGE + "\n"), err)


if __name__ == "__main__":
    unittest.main()

"""api call end to end: parameters in, the signed form out, the envelope
printed or the failure reported."""

import base64
import json
import os
import tempfile
import unittest
import zlib

from gateway import GatewayCase
from test_cli import CALL_USAGE


def fail(msg):
    return "Error: " + msg + "\n" + CALL_USAGE + "\n"


class Parameters(GatewayCase):
    def setUp(self):
        super().setUp()
        self.answer('{"code":200}')

    def sent(self, *args):
        status, out, err = self.cvl("api", "call", "--method", "erp.test", *args)
        self.assertEqual((status, err), (0, ""), args)
        return self.gateway_request()["bizcontent"]

    def test_what_is_sent(self):
        cases = [
            (["--json", "{}"], "{}"),
            (["--json", "null"], "null"),
            (["--json", " \t{\"b\":1}\n "], '{"b":1}'),
            (["--json", '{"z":"<&>","a":1.0,"a":2.50,"big":12345678901234567890123,"e":1E3,"n":null}'],
             '{"a":2.50,"big":12345678901234567890123,"e":1E3,"n":null,"z":"\\u003c\\u0026\\u003e"}'),
            (["--json", '{"s":"中\\u00e9\\n\\t\\u0001","nested":{"y":[true,false,{"b":0,"a":-0.5e-3}]}}'],
             '{"nested":{"y":[true,false,{"a":-0.5e-3,"b":0}]},"s":"中é\\n\\t\\u0001"}'),
            (["--file", "", "--json", '{"k":"v"}'], '{"k":"v"}'),
        ]
        for args, biz in cases:
            with self.subTest(args=args):
                self.server.clear_log()
                self.assertEqual(self.sent(*args), biz)

    def test_file_wins_over_json(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write('{"from":"file"}')
        try:
            self.assertEqual(self.sent("--json", "not json", "--file", f.name), '{"from":"file"}')
        finally:
            os.unlink(f.name)

    def test_file_from_a_pipe(self):
        """--file /dev/stdin: large parameters come through a pipe."""
        big = '{"k":"' + "v" * (1 << 20) + '"}'
        status, _, err = self.cvl("api", "call", "--method", "erp.test", "--file", "/dev/stdin", stdin=big.encode())
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.gateway_request()["bizcontent"], big)

    def test_empty_method_is_sent(self):
        status, _, err = self.cvl("api", "call", "--method=", "--json", "{}")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.gateway_request()["method"], "")


class BadParameters(GatewayCase):
    """Refused before credentials are looked up or anything is sent."""

    def test_refusals(self):
        tmp = tempfile.mkdtemp()
        bom = os.path.join(tmp, "bom.json")
        with open(bom, "wb") as f:
            f.write(b"\xef\xbb\xbf{}")
        empty = os.path.join(tmp, "empty.json")
        open(empty, "w").close()
        arr = os.path.join(tmp, "arr.json")
        with open(arr, "w") as f:
            f.write("[1]\n")
        missing = os.path.join(tmp, "missing.json")
        cases = [
            ([], "必须提供 --json 或 --file 参数"),
            (["--json", ""], "必须提供 --json 或 --file 参数"),
            (["--json", "x"], "json字符串格式错误: invalid character 'x' looking for beginning of value, "
                              "json字符串: x,请尝试--file 方式"),
            (["--json", "{} {}"], "json字符串格式错误: invalid character '{' after top-level value, "
                                  "json字符串: {} {},请尝试--file 方式"),
            (["--json", '{"a":1'], "json字符串格式错误: unexpected end of JSON input, json字符串: {\"a\":1,请尝试--file 方式"),
            (["--json", "[]"], "json字符串格式错误: json: cannot unmarshal array into business parameters of type "
                               "object, json字符串: [],请尝试--file 方式"),
            (["--json", '"s"'], "json字符串格式错误: json: cannot unmarshal string into business parameters of type "
                                "object, json字符串: \"s\",请尝试--file 方式"),
            (["--json", "12"], "json字符串格式错误: json: cannot unmarshal number into business parameters of type "
                               "object, json字符串: 12,请尝试--file 方式"),
            (["--json", "true"], "json字符串格式错误: json: cannot unmarshal bool into business parameters of type "
                                 "object, json字符串: true,请尝试--file 方式"),
            (["--file", missing], "读取文件失败: open " + missing + ": no such file or directory"),
            (["--file", tmp], "读取文件失败: read " + tmp + ": is a directory"),
            (["--file", bom, "--json", "{}"], "文件不是合法的json格式: invalid character 'ï' looking for beginning "
                                              "of value, 文件内容: \ufeff{}"),
            (["--file", empty], "文件不是合法的json格式: unexpected end of JSON input, 文件内容: "),
            (["--file", arr], "文件不是合法的json格式: json: cannot unmarshal array into business parameters of "
                              "type object, 文件内容: [1]\n"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                status, out, err = self.cvl("api", "call", "--method", "m", *args, credentials=False)
                self.assertEqual((status, out, err), (1, "", fail(msg)))
        self.assertEqual(self.server.requests(), [])

    def test_file_bound(self):
        """A parameter file is read up to 256 MiB, whatever it is: an endless
        device fails without growing past the bound, and nothing is sent."""
        status, out, err = self.cvl("api", "call", "--method", "m", "--file", "/dev/zero")
        self.assertEqual((status, out, err), (1, "", fail("读取文件失败: read /dev/zero: file too large")))
        self.assertEqual(self.server.requests(), [])

    def test_no_credentials(self):
        status, out, err = self.cvl("api", "call", "--method", "m", "--json", "{}", credentials=False)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置"))
        self.assertEqual(self.server.requests(), [])


ENVELOPE_EMPTY_DATA = """{
  "code": 200,
  "msg": "",
  "subCode": "",
  "result": {
    "data": []
  },
  "contextId": ""
}
"""

ENVELOPE_RELAID = """{
  "code": 200,
  "msg": "a\\u003cb\\u0026中",
  "subCode": "S",
  "result": {
    "k": "x\\u003cy\\u00e9\\u003e",
    "k": 1,
    "arr": [],
    "o": {},
    "n": 1.50E3,
    "l": [
      null,
      true,
      {
        "x": "\\u2028"
      }
    ]
  },
  "contextId": "ctx-1"
}
"""


class Presentation(GatewayCase):
    def call(self):
        return self.cvl("api", "call", "--method", "erp.test", "--json", "{}")

    def test_success_prints_the_indented_envelope(self):
        cases = [
            ('{"code":200,"result":{"data":[]}}', ENVELOPE_EMPTY_DATA),
            ('{"code":200,"msg":"a<b&中","SubCode":"S","result":{ "k" : "x<y\\u00e9>", "k":1, "arr":[ ],'
             ' "o":{ }, "n":1.50E3, "l":[null,true,{"x":"\u2028"}] }, "contextId":"ctx-1", "extra":1}',
             ENVELOPE_RELAID),
            ('{"code":200}', '{\n  "code": 200,\n  "msg": "",\n  "subCode": "",\n  "result": null,\n'
                             '  "contextId": ""\n}\n'),
            ('{"code":200,"result":"<"}', '{\n  "code": 200,\n  "msg": "",\n  "subCode": "",\n'
                                          '  "result": "\\u003c",\n  "contextId": ""\n}\n'),
        ]
        for body, out in cases:
            with self.subTest(body=body):
                self.answer(body)
                self.assertEqual(self.call(), (0, out, ""))

    def test_failures(self):
        cases = [
            (dict(body='{"code":500,"msg":"boom","subCode":"E1","contextId":"c9"}'),
             "API 返回错误: code=500, msg=boom, subCode=E1"),
            (dict(body="{}"), "API 返回错误: code=0, msg=, subCode="),
            (dict(body='{"code":-1,"msg":"多\\n行"}'), "API 返回错误: code=-1, msg=多\n行, subCode="),
            (dict(status=502, body="<html>bad gateway</html>"),
             "调用API失败: HTTP请求失败: status=502, body=<html>bad gateway</html>"),
            (dict(status=404, body=""), "调用API失败: HTTP请求失败: status=404, body="),
            (dict(body='{"code":"200"}'), '调用API失败: 解析响应体失败: json: cannot unmarshal string into '
                                          'Response.code of type int64, 响应体: {"code":"200"}'),
            (dict(body=""), "调用API失败: 解析响应体失败: unexpected end of JSON input, 响应体: "),
            (dict(body="[1]"), "调用API失败: 解析响应体失败: json: cannot unmarshal array into Response, 响应体: [1]"),
            (dict(body="<html>"), "调用API失败: 解析响应体失败: invalid character '<' looking for beginning of "
                                  "value, 响应体: <html>"),
        ]
        for rule, msg in cases:
            with self.subTest(rule=rule):
                self.answer(**rule)
                self.assertEqual(self.call(), (1, "", fail(msg)))

    def test_body_in_an_encoding_not_asked_for_is_read_as_is(self):
        self.answer('{"code":200,"msg":"as sent"}', headers={"Content-Encoding": "br"})
        status, out, err = self.call()
        self.assertEqual((status, err), (0, ""))
        self.assertIn('"msg": "as sent"', out)

    def test_envelope_in_several_gzip_members(self):
        envelope = b'{"code":200,"msg":"in two members","result":{"data":[1,2]}}'
        body = zlib.compress(envelope[:20], 6, 31) + zlib.compress(envelope[20:], 6, 31)
        self.answer(headers={"Content-Encoding": "gzip"}, body_base64=base64.b64encode(body).decode())
        self.assertEqual(self.call(), (0, '{\n  "code": 200,\n  "msg": "in two members",\n  "subCode": "",\n'
                                          '  "result": {\n    "data": [\n      1,\n      2\n    ]\n  },\n'
                                          '  "contextId": ""\n}\n', ""))

    def test_null_body_is_an_envelope_with_code_zero(self):
        self.answer("null")
        self.assertEqual(self.call(), (1, "", fail("API 返回错误: code=0, msg=, subCode=")))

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

    def test_redirect_turns_the_post_into_a_get(self):
        self.server.set_script([{"method": "POST", "path": "/open/openapi/do", "status": 302,
                                 "redirect": "/moved"},
                                {"method": "GET", "path": "/moved", "body": '{"code":200}'}])
        status, out, err = self.call()
        self.assertEqual((status, err), (0, ""))
        reqs = self.server.requests()
        self.assertEqual([(r["method"], r["path"], r["body"]) for r in reqs][1], ("GET", "/moved", ""))


if __name__ == "__main__":
    unittest.main()

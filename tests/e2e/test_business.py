"""company query, depart search and goods search end to end."""

import json
import unittest

from gateway import GatewayCase
from test_cli import COMPANY_QUERY_USAGE, GOODS_SEARCH_USAGE

DEPART_SEARCH_USAGE = (
    "Usage:\n"
    "  cvl-cli depart search [flags]\n"
    "\n"
    "Flags:\n"
    "      --code string   部门编号\n"
    "  -h, --help          help for search\n"
    "      --name string   部门名称\n"
)


def fail(msg, usage):
    return "Error: " + msg + "\n" + usage + "\n"


ITEM_KEYS = ["companyId", "companyCode", "companyName", "busiBrand", "fax", "tel", "groupId", "groupName",
             "currencyCode", "currencyName"]


class CompanyQuery(GatewayCase):
    def query(self, *args, body):
        self.answer(body)
        return self.cvl("company", "query", *args)

    def test_request_members_in_declared_order(self):
        cases = [
            ([], '{"companyCode":"","companyName":"","busiBrand":"","fax":"","tel":"","pageIndex":0,'
                 '"pageSize":10,"companyCodes":""}'),
            (["--code", "C1", "--name", "名<", "--busiBrand", "b", "--fax", "f", "--tel", "t",
              "--companyCodes", "a,b", "--pageIndex", "-1", "--pageSize", "0x20"],
             '{"companyCode":"C1","companyName":"名\\u003c","busiBrand":"b","fax":"f","tel":"t","pageIndex":-1,'
             '"pageSize":32,"companyCodes":"a,b"}'),
        ]
        for args, biz in cases:
            with self.subTest(args=args):
                self.server.clear_log()
                self.query(*args, body='{"code":200,"result":{"data":[{}]}}')
                fields = self.gateway_request()
                self.assertEqual((fields["method"], fields["bizcontent"]), ("erp.company.query", biz))

    def test_output(self):
        item = {"companyId": "1", "CompanyName": "甲<公司", "extra": 5, "tel": None, "groupId": "g"}
        body = json.dumps({"code": 200, "contextId": "outer",
                           "result": {"data": [item, None], "contextId": "inner", "more": []}})
        expected_item = dict.fromkeys(ITEM_KEYS, "")
        expected_item.update(companyId="1", companyName="甲\\u003c公司", groupId="g")
        first = "{" + ",".join('"%s":"%s"' % (k, expected_item[k]) for k in ITEM_KEYS) + "}"
        empty = "{" + ",".join('"%s":""' % k for k in ITEM_KEYS) + "}"
        self.assertEqual(self.query(body=body), (0, '{"data":[%s,%s],"contextId":"inner"}\n' % (first, empty), ""))

    def test_failures(self):
        cases = [
            ('{"code":200,"result":{"data":[]}}', "查询到的公司列表为空"),
            ('{"code":200,"result":null}', "查询到的公司列表为空"),
            ('{"code":200,"result":{"data":null}}', "查询到的公司列表为空"),
            ('{"code":200}', "解析公司业务数据失败: unexpected end of JSON input"),
            ('{"code":200,"result":{"data":[{"companyId":12}]}}',
             "解析公司业务数据失败: json: cannot unmarshal number into CompanyItem.companyId of type string"),
            ('{"code":200,"result":{"data":{}}}',
             "解析公司业务数据失败: json: cannot unmarshal object into CompanyQueryResult.data of type []CompanyItem"),
            ('{"code":200,"result":{"data":[1]}}',
             "解析公司业务数据失败: json: cannot unmarshal number into CompanyQueryResult.data of type CompanyItem"),
            ('{"code":200,"result":[]}',
             "解析公司业务数据失败: json: cannot unmarshal array into CompanyQueryResult of type object"),
            ('{"code":200,"result":{"contextId":true,"data":[{}]}}',
             "解析公司业务数据失败: json: cannot unmarshal bool into CompanyQueryResult.contextId of type string"),
            ('{"code":401,"msg":"denied","subCode":"auth"}', "API 返回错误: code=401, msg=denied, subCode=auth"),
        ]
        for body, msg in cases:
            with self.subTest(body=body):
                self.assertEqual(self.query(body=body), (1, "", fail(msg, COMPANY_QUERY_USAGE)))

    def test_needs_credentials(self):
        status, out, err = self.cvl("company", "query", credentials=False)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置", COMPANY_QUERY_USAGE))


class DepartSearch(GatewayCase):
    def test_parameters(self):
        cases = [
            (["--code", "D1"], '{"departCode":"D1","departName":"","pageIndex":0,"pageSize":10}'),
            (["--name", "研发 部"], '{"departCode":"","departName":"研发 部","pageIndex":0,"pageSize":10}'),
        ]
        for args, biz in cases:
            with self.subTest(args=args):
                self.server.clear_log()
                self.answer('{"code":200}')
                status, _, err = self.cvl("depart", "search", *args)
                self.assertEqual((status, err), (0, ""))
                fields = self.gateway_request()
                self.assertEqual((fields["method"], fields["bizcontent"]), ("erp.depart.query", biz))

    def test_dump_then_envelope(self):
        self.answer('{"code":200,"msg":"ok","result":{},"contextId":"c1"}')
        envelope = '{\n  "code": 200,\n  "msg": "ok",\n  "subCode": "",\n  "result": {},\n  "contextId": "c1"\n}\n'
        self.assertEqual(self.cvl("depart", "search", "--code", "x"),
                         (0, "&{200 ok  [123 125] c1}\n" + envelope, ""))

    def test_dump_forms(self):
        cases = [
            ('{"code":200}', "&{200   [] }\n"),
            ('{"code":200,"result":null}', "&{200   [110 117 108 108] }\n"),
            ('{"code":200,"msg":"两\\n行","result":[ 1 ]}', "&{200 两\n行  [91 32 49 32 93] }\n"),
        ]
        for body, dump in cases:
            with self.subTest(body=body):
                self.answer(body)
                status, out, _ = self.cvl("depart", "search", "--name", "n")
                self.assertEqual(status, 0)
                self.assertTrue(out.startswith(dump), out)

    def test_failures_after_the_dump(self):
        self.answer('{"code":500,"msg":"m","subCode":"s","contextId":"c"}')
        self.assertEqual(self.cvl("depart", "search", "--code", "x"),
                         (1, "&{500 m s [] c}\n", fail("API 返回错误: code=500, msg=m, subCode=s", DEPART_SEARCH_USAGE)))
        self.server.set_script({"rules": [], "proxy": {"refuse": 403}})
        status, out, err = self.cvl("depart", "search", "--code", "x")
        self.assertEqual((status, out), (1, "<nil>\n"))
        self.assertTrue(err.startswith("Error: 调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": "), err)

    def test_precondition_before_credentials(self):
        self.assertEqual(self.cvl("depart", "search", credentials=False),
                         (1, "", fail("必须提供 --name 或 --code 参数", DEPART_SEARCH_USAGE)))


class GoodsSearch(GatewayCase):
    def test_short_and_long_flag_send_the_same(self):
        for args in (["-g", "G-1"], ["--goodsno", "G-1"], ["-gG-1"], ["--goodsno=G-1"]):
            with self.subTest(args=args):
                self.server.clear_log()
                self.answer('{"code":200,"result":{"n":1}}')
                status, out, err = self.cvl("goods", "search", *args)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, '{\n  "code": 200,\n  "msg": "",\n  "subCode": "",\n  "result": {\n'
                                      '    "n": 1\n  },\n  "contextId": ""\n}\n')
                fields = self.gateway_request()
                self.assertEqual((fields["method"], fields["bizcontent"]),
                                 ("erp-goods.goods.getforqimen", '{"goodsCode":"G-1","pageIndex":0,"pageSize":10}'))

    def test_goodsno_required_before_credentials(self):
        self.assertEqual(self.cvl("goods", "search", credentials=False),
                         (1, "", fail("goodsno is required", GOODS_SEARCH_USAGE)))


if __name__ == "__main__":
    unittest.main()

"""The command line as users and agents meet it: texts, errors and exit
status of the framework and the command tree, byte for byte."""

import unittest

from cvl import run

ROOT_COMMANDS = (
    "Available Commands:\n"
    "  api         通用的API接口调用相关命令\n"
    "  company     公司相关命令\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  configure   配置开放平台appkey和appsecret\n"
    "  depart      部门相关命令\n"
    "  docs        获取CorvellaCLI的接口文档\n"
    "  goods       货品档案相关接口\n"
    "  help        Help about any command\n"
)

ROOT_USAGE = (
    "Usage:\n"
    "  cvl-cli [command]\n"
    "\n" + ROOT_COMMANDS + "\n"
    "Flags:\n"
    "  -h, --help      help for cvl-cli\n"
    "  -v, --version   version for cvl-cli\n"
    "\n"
    "Use \"cvl-cli [command] --help\" for more information about a command.\n"
)

# The root's usage as the help command shows it for an unknown topic: the
# root has not executed, so its help and version flags are not defined.
ROOT_USAGE_NO_FLAGS = (
    "Usage:\n"
    "  cvl-cli [command]\n"
    "\n" + ROOT_COMMANDS + "\n"
    "Use \"cvl-cli [command] --help\" for more information about a command.\n"
)

CALL_USAGE = (
    "Usage:\n"
    "  cvl-cli api call --method<METHOD> [--json <JSON>] [--file <FILE>] [flags]\n"
    "\n"
    "Flags:\n"
    "      --file string     从文件中读取业务参数JSON字符串\n"
    "  -h, --help            help for call\n"
    "      --json string     业务参数JSON字符串,如'{\"vendCode\":\"123\"}'\n"
    "      --method string   接口方法名,如 erp.purch.create(必填)\n"
)

CALL_HELP = (
    "直接调用Corvella开放平台的任意接口,自动添加公共参数、计算签名，发送HTTP 请求，并打印响应。\n"
    "\t调用方式：cvl-cli api call --method <接口方法名> --json <业务参数JSON> 或者 --file <参数文件路径>\n"
    "\t适用场景：\n"
    "\t- 调试新接口\n"
    "\t- 脚本化调用\n"
    "\t- 接口文档验证\n"
    "\t \n"
    "\tExample:\n"
    "\tcvl-cli api call --method erp.purch.create --json '{\"vendCode\":\"123\"}'\n"
    "\n"
    "\t#使用文件（推荐复杂 JSON）\n"
    "\tcvl-cli api call --method erp.purch.create --file ./purch.json\n"
    "\n" + CALL_USAGE
)

API_HELP = (
    "直接调用开放平台任意接口，需要提供 method 和业务参数。\n"
    "\n"
    "Usage:\n"
    "  cvl-cli api [command]\n"
    "\n"
    "Available Commands:\n"
    "  call        通用的CorvellaAPI调用\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for api\n"
    "\n"
    "Use \"cvl-cli api [command] --help\" for more information about a command.\n"
)

DOCS_GET_USAGE = (
    "Usage:\n"
    "  cvl-cli docs get [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for get\n"
    "  -m, --method string   请输入方法名称\n"
)

DOCS_GET_HELP = "获取单个方法的详细定义\n\n" + DOCS_GET_USAGE

DOCS_HELP = (
    "获取methods-docs.json文件 或者单个接口的详细定义，支持JSON格式输出,供开发人员参考或者AI智能体读取\n"
    "\n"
    "Usage:\n"
    "  cvl-cli docs [command]\n"
    "\n"
    "Available Commands:\n"
    "  get         获取单个方法的详细定义\n"
    "  list        获取所有可用方法的索引（methods-index.json）\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for docs\n"
    "\n"
    "Use \"cvl-cli docs [command] --help\" for more information about a command.\n"
)

COMPANY_QUERY_USAGE = (
    "Usage:\n"
    "  cvl-cli company query [flags]\n"
    "\n"
    "Flags:\n"
    "      --busiBrand string      业务品牌\n"
    "      --code string           公司编号\n"
    "      --companyCodes string   公司编号列表\n"
    "      --fax string            传真\n"
    "  -h, --help                  help for query\n"
    "      --name string           公司名称\n"
    "      --pageIndex int         页码\n"
    "      --pageSize int          每页数量 (default 10)\n"
    "      --tel string            电话\n"
)

GOODS_SEARCH_USAGE = (
    "Usage:\n"
    "  cvl-cli goods search [flags]\n"
    "\n"
    "Flags:\n"
    "  -g, --goodsno string   货品编号\n"
    "  -h, --help             help for search\n"
)

CONFIGURE_USAGE = (
    "Usage:\n"
    "  cvl-cli configure [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for configure\n"
)

HELP_USAGE = (
    "Usage:\n"
    "  cvl-cli help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
)

COMPLETION_HELP = (
    "Generate the autocompletion script for cvl-cli for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  cvl-cli completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n"
    "Use \"cvl-cli completion [command] --help\" for more information about a command.\n"
)

BASH_USAGE = (
    "Usage:\n"
    "  cvl-cli completion bash [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bash\n"
    "      --no-descriptions   disable completion descriptions\n"
)


def error(msg, usage):
    return "Error: " + msg + "\n" + usage + "\n"


def unknown(msg):
    return "Error: " + msg + "\nRun 'cvl-cli --help' for usage.\n"


class CliCase(unittest.TestCase):
    def check(self, args, status, out, err, env=None):
        got_status, got_out, got_err = run(args, env=env)
        self.assertEqual(got_out.decode("utf-8", "replace"), out, f"stdout of {args}")
        self.assertEqual(got_err.decode("utf-8", "replace"), err, f"stderr of {args}")
        self.assertEqual(got_status, status, f"status of {args}")


class HelpAndVersion(CliCase):
    def test_help_pages(self):
        cases = [
            (["api"], API_HELP),
            (["api", "foo"], API_HELP),
            (["api", "--help"], API_HELP),
            (["help", "api"], API_HELP),
            (["api", "call", "--help"], CALL_HELP),
            (["api", "call", "--method", "x", "-h"], CALL_HELP),
            (["docs"], DOCS_HELP),
            (["docs", "get", "-h"], DOCS_GET_HELP),
            (["help", "docs", "get"], DOCS_GET_HELP),
            (["docs", "get", "--help=true", "--method=x"], DOCS_GET_HELP),
            (["company", "query", "--help"], "查询公司信息\n\n" + COMPANY_QUERY_USAGE),
            (["goods"], "货品档案相关接口\n\nUsage:\n  cvl-cli goods [command]\n\nAvailable Commands:\n"
                        "  search      货品档案查询接口\n\nFlags:\n  -h, --help   help for goods\n\n"
                        "Use \"cvl-cli goods [command] --help\" for more information about a command.\n"),
            (["goods", "search", "-h"], "货品档案查询接口,根据货品编号查询货品档案信息\n\n" + GOODS_SEARCH_USAGE),
            (["configure", "--help"], "配置开放平台appkey和appsecret\n\n" + CONFIGURE_USAGE),
            (["help", "help"], "Help provides help for any command in the application.\n"
                               "Simply type cvl-cli help [path to command] for full details.\n\n" + HELP_USAGE),
            (["completion"], COMPLETION_HELP),
            (["completion", "nosuchshell"], COMPLETION_HELP),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.check(args, 0, out, "")

    def test_root_help_forms_agree(self):
        status, bare, err = run([])
        self.assertEqual((status, err), (0, b""))
        text = bare.decode()
        self.assertTrue(text.endswith("\n\n" + ROOT_USAGE), text[-400:])
        for args in (["--help"], ["-h"], ["help"], ["--help", "docs"], ["-h", "docs"],
                     ["--help", "--version"], ["-hv"]):
            with self.subTest(args=args):
                self.check(args, 0, text, "")

    def test_version(self):
        for args in (["--version"], ["-v"], ["--version=true"], ["-v", "extra", "--", "x"]):
            with self.subTest(args=args):
                self.check(args, 0, "cvl-cli version 1.0.0\n", "")
        # --version=false is a valid boolean: the root then shows its help.
        status, out, _ = run(["--version=false"])
        self.assertEqual(status, 0)
        self.assertTrue(out.decode().endswith(ROOT_USAGE))

    def test_guide(self):
        _, out, _ = run([])
        guide = out.decode()[: -len("\n\n" + ROOT_USAGE)]
        lines = guide.split("\n")
        self.assertEqual(lines[0], "Corvella开放平台的CLI工具，用于调用Corvella开放平台的API。"
                                   "Corvella开放平台地址：https://open.corvella.com/")
        self.assertEqual(lines[1:4], ["## Corvella CLI (cvl-cli) 使用指南", "### 快速开始",
                                      "1.安装好以后，需要先通过cvl-cli configure 配置Corvella的访问凭证。"])
        headings = [l for l in lines if l.startswith("#")]
        self.assertEqual(headings, ["## Corvella CLI (cvl-cli) 使用指南", "### 快速开始", "### 核心指令",
                                    "### API 定义", "### 备选获取方式", "### 调用规则", "### 注意事项"])
        # Every section before the rules ends with an empty line; the rules
        # end with a line holding one tab.
        for h in ["### 核心指令", "### API 定义", "### 备选获取方式", "### 调用规则"]:
            self.assertEqual(lines[lines.index(h) - 1], "", h)
        self.assertEqual(lines[lines.index("### 注意事项") - 1], "\t")
        core = lines.index("### 核心指令")
        self.assertEqual(lines[core + 2],
                         "cvl-cli api call --method <接口方法名> --json <业务参数JSON> 或者 --file <参数文件路径>")
        self.assertIn("两阶段文档", lines[lines.index("### API 定义") + 1])
        self.assertIn("1.cvl-cli docs list：获取所有可用方法的索引（作用同 methods-index.json）", lines)
        self.assertIn("2.cvl-cli docs get <method>：获取指定方法的详细定义（作用同 {method}.json）", lines)
        self.assertIn("https://open.corvella.com/developer/vuvivovo/methods-index.json", guide)
        self.assertIn("https://open.corvella.com/developer/vuvivovo/methods/erp.purchreturn.get.json", guide)
        for bold in ["1.  **方法列表**", "2.  **方法详情**", "1.  **参数封装**", "2.  **必填验证**", "3.  **输出解析**"]:
            self.assertTrue(any(l.startswith(bold) for l in lines), bold)
        notes = lines[lines.index("### 注意事项") + 1:]
        self.assertEqual([n[:4] for n in notes], ["1.  ", "2.  ", "3.  ", "4.  ", "5.  ", "6.  "])
        self.assertTrue(notes[0].endswith("【\\ \" '】时 "), notes[0])
        # Continuation lines of numbered items are indented by four blanks.
        for i, l in enumerate(lines):
            if l.startswith("    "):
                self.assertRegex(lines[i - 1], r"^\d\.  ")


class Errors(CliCase):
    def test_unknown_commands(self):
        cases = [
            (["doc"], 'unknown command "doc" for "cvl-cli"\n\nDid you mean this?\n\tdocs\n'),
            (["Docs"], 'unknown command "Docs" for "cvl-cli"\n\nDid you mean this?\n\tdocs\n'),
            (["co"], 'unknown command "co" for "cvl-cli"\n\nDid you mean this?\n\tconfigure\n\tcompany\n\tcompletion\n'),
            (["xyzzy"], 'unknown command "xyzzy" for "cvl-cli"'),
            (["helpx"], 'unknown command "helpx" for "cvl-cli"'),
            (["goods2"], 'unknown command "goods2" for "cvl-cli"\n\nDid you mean this?\n\tgoods\n'),
            (["--method", "x", "api2"], 'unknown command "api2" for "cvl-cli"\n\nDid you mean this?\n\tapi\n'),
            (["--foo", "docs", "get"], 'unknown command "get" for "cvl-cli"'),
            (["tab\there"], 'unknown command "tab\\there" for "cvl-cli"'),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                self.check(args, 1, "", unknown(msg))

    def test_flag_errors(self):
        cases = [
            (["api", "--version"], "unknown flag: --version", API_HELP[API_HELP.index("Usage:"):]),
            (["api", "call", "--method", "m", "--nope=1"], "unknown flag: --nope", CALL_USAGE),
            (["docs", "get", "-m"], "flag needs an argument: 'm' in -m", DOCS_GET_USAGE),
            (["docs", "get", "--method"], "flag needs an argument: --method", DOCS_GET_USAGE),
            (["docs", "get", "-hm"], "flag needs an argument: 'm' in -m", DOCS_GET_USAGE),
            (["docs", "get", "-xyz"], "unknown shorthand flag: 'x' in -xyz", DOCS_GET_USAGE),
            (["docs", "get", "-hx"], "unknown shorthand flag: 'x' in -x", DOCS_GET_USAGE),
            (["docs", "get", "---method"], "bad flag syntax: ---method", DOCS_GET_USAGE),
            (["docs", "get", "--=x"], "bad flag syntax: --=x", DOCS_GET_USAGE),
            (["docs", "get"], 'required flag(s) "method" not set', DOCS_GET_USAGE),
            (["docs", "get", "erp.purchreturn.get"], 'required flag(s) "method" not set', DOCS_GET_USAGE),
            (["api", "call", "--json", "{}"], 'required flag(s) "method" not set', CALL_USAGE),
            (["docs", "get", "--help=maybe"],
             'invalid argument "maybe" for "-h, --help" flag: parsing "maybe": invalid syntax', DOCS_GET_USAGE),
            (["company", "query", "--pageSize", "abc"],
             'invalid argument "abc" for "--pageSize" flag: parsing "abc": invalid syntax', COMPANY_QUERY_USAGE),
            (["company", "query", "--pageIndex=9223372036854775808"],
             'invalid argument "9223372036854775808" for "--pageIndex" flag: '
             'parsing "9223372036854775808": value out of range', COMPANY_QUERY_USAGE),
            (["company", "query", "--pageSize"], "flag needs an argument: --pageSize", COMPANY_QUERY_USAGE),
            (["goods", "search", "-g"], "flag needs an argument: 'g' in -g", GOODS_SEARCH_USAGE),
            (["configure", "-é"], "unknown shorthand flag: 'Ã' in -é", CONFIGURE_USAGE),
            (["help", "--foo"], "unknown flag: --foo", HELP_USAGE),
            (["completion", "bash", "extra"], 'unknown command "extra" for "cvl-cli completion bash"', BASH_USAGE),
        ]
        for args, msg, usage in cases:
            with self.subTest(args=args):
                self.check(args, 1, "", error(msg, usage))

    def test_unknown_help_topic(self):
        self.check(["help", "foo"], 0, "", "Unknown help topic [`foo`]\n" + ROOT_USAGE_NO_FLAGS)
        self.check(["help", "foo", "a`b"], 0, "",
                   "Unknown help topic [`foo` \"a`b\"]\n" + ROOT_USAGE_NO_FLAGS)


class FlagValues(unittest.TestCase):
    """Integer syntax through a command whose run fails before any network
    use: the framework accepts or refuses the value first."""

    def test_integer_syntax(self):
        accepted = ["0x20", "0X20", "0o17", "017", "0b101", "-5", "+5", "1_000", "0x_1f",
                    "-9223372036854775808", "9223372036854775807", "0"]
        refused = {
            "": "invalid syntax", "abc": "invalid syntax", "08": "invalid syntax", "0x": "invalid syntax",
            "1__0": "invalid syntax", "_1": "invalid syntax", "1_": "invalid syntax", "1.5": "invalid syntax",
            "--5": "invalid syntax", "-": "invalid syntax", "9223372036854775808": "value out of range",
            "-9223372036854775809": "value out of range", "99999999999999999999999": "value out of range",
        }
        for v in accepted:
            with self.subTest(value=v):
                _, _, err = run(["company", "query", "--pageSize=" + v])
                self.assertNotIn(b"invalid argument", err)
        for v, why in refused.items():
            with self.subTest(value=v):
                status, out, err = run(["company", "query", "--pageSize=" + v])
                self.assertEqual(status, 1)
                self.assertEqual(out, b"")
                first = err.decode().split("\n")[0]
                self.assertEqual(first, f'Error: invalid argument "{v}" for "--pageSize" flag: parsing "{v}": {why}')


if __name__ == "__main__":
    unittest.main()

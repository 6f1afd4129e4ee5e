"""The command line as users and agents meet it, where a case is more than
one fixed text (the fixed texts are in tests/golden/cli.golden): the root's
help in all its forms, the guide's layout, and integer flag syntax."""

import unittest

from helpers.cvl import ROOT_USAGE, run


class CliCase(unittest.TestCase):
    def check(self, args, status, out, err, env=None):
        got_status, got_out, got_err = run(args, env=env)
        self.assertEqual(got_out.decode("utf-8", "replace"), out, f"stdout of {args}")
        self.assertEqual(got_err.decode("utf-8", "replace"), err, f"stderr of {args}")
        self.assertEqual(got_status, status, f"status of {args}")


class HelpAndVersion(CliCase):
    def test_root_help_forms_agree(self):
        status, bare, err = run([])
        self.assertEqual((status, err), (0, b""))
        text = bare.decode()
        self.assertTrue(text.endswith("\n\n" + ROOT_USAGE), text[-400:])
        for args in (["--help"], ["-h"], ["help"], ["--help", "docs"], ["-h", "docs"],
                     ["--help", "--version"], ["-hv"]):
            with self.subTest(args=args):
                self.check(args, 0, text, "")

    def test_version_false_shows_the_help(self):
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

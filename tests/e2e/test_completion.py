"""The completion callback's answers and the generated scripts."""

import shutil
import subprocess
import unittest

from cvl import run


class Callback(unittest.TestCase):
    def answer(self, *words, desc=True):
        status, out, err = run(["__complete" if desc else "__completeNoDesc", *words])
        self.assertEqual((status, err), (0, b""), words)
        return out.decode()

    def test_answers(self):
        cases = [
            (("",), "api\t通用的API接口调用相关命令\ncompany\t公司相关命令\n"
                    "completion\tGenerate the autocompletion script for the specified shell\n"
                    "configure\t配置开放平台appkey和appsecret\ndepart\t部门相关命令\n"
                    "docs\t获取CorvellaCLI的接口文档\ngoods\t货品档案相关接口\nhelp\tHelp about any command\n:0\n"),
            (("d",), "depart\t部门相关命令\ndocs\t获取CorvellaCLI的接口文档\n:0\n"),
            (("docs", ""), "get\t获取单个方法的详细定义\nlist\t获取所有可用方法的索引（methods-index.json）\n:0\n"),
            (("api", "call", "--me"), "--method\t接口方法名,如 erp.purch.create(必填)\n:0\n"),
            (("goods", "search", "-"), "--goodsno\t货品编号\n--help\thelp for search\n"
                                       "-g\t货品编号\n-h\thelp for search\n:0\n"),
            (("goods", "search", "-g"), "-g\t货品编号\n:0\n"),
            (("api", "call", "--file", ""), ":1\n"),
            (("api", "call", "--method", ""), ":0\n"),
            (("docs", "list", ""), ":0\n"),
            (("--v",), "--version\tversion for cvl-cli\n:0\n"),
            (("completion", "f"), "fish\tGenerate the autocompletion script for fish\n:0\n"),
            (("nosuch", ""), ":0\n"),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.answer(*words), expected)

    def test_no_descriptions(self):
        self.assertEqual(self.answer("d", desc=False), "depart\ndocs\n:0\n")
        self.assertEqual(self.answer("api", "call", "--j", desc=False), "--json\n:0\n")

    def test_hidden_unless_named_first(self):
        status, _, err = run(["docs", "__complete"])
        self.assertEqual(status, 0)
        _, out, _ = run(["help"])
        self.assertNotIn(b"__complete", out)
        status, _, err = run(["x", "__complete"])
        self.assertEqual(status, 1)
        self.assertIn(b'unknown command "x"', err)


class Scripts(unittest.TestCase):
    def test_each_shell(self):
        for shell, marker in [("bash", "complete -F _cvl_cli_complete cvl-cli"),
                              ("zsh", "#compdef cvl-cli"),
                              ("fish", "complete -c cvl-cli -f -a '(__cvl_cli_complete)'"),
                              ("powershell", "Register-ArgumentCompleter -CommandName 'cvl-cli'")]:
            for flags, request in [([], "__complete "), (["--no-descriptions"], "__completeNoDesc ")]:
                with self.subTest(shell=shell, flags=flags):
                    status, out, err = run(["completion", shell, *flags])
                    self.assertEqual((status, err), (0, b""))
                    text = out.decode()
                    self.assertIn(marker, text)
                    self.assertIn(request, text)
                    other = "__completeNoDesc " if request == "__complete " else "__complete "
                    self.assertNotIn(other, text)
                    exe = {"powershell": None}.get(shell, shell)
                    if exe and shutil.which(exe):
                        check = subprocess.run([exe, "-n"], input=out, capture_output=True)
                        self.assertEqual(check.returncode, 0, check.stderr)


if __name__ == "__main__":
    unittest.main()

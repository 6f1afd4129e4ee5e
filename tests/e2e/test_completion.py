"""The completion callback's answers and the generated scripts."""

import re
import shutil
import subprocess
import unittest

from helpers.cvl import run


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
            (("api", "call", "--file="), ":1\n"),
            (("api", "call", "--file=pa"), ":1\n"),
            (("api", "call", "--json=pa"), ":0\n"),
            (("api", "call", "--", "--file=pa"), ":0\n"),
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

    def test_powershell_is_well_formed(self):
        # No PowerShell here to parse it: its tokens are checked instead.
        for flags, request in [([], "__complete"), (["--no-descriptions"], "__completeNoDesc")]:
            with self.subTest(flags=flags):
                status, out, _ = run(["completion", "powershell", *flags])
                self.assertEqual(status, 0)
                text = out.decode()
                code = powershell_code(text)
                self.assertNotIn("@PROG@", text)
                self.assertNotIn("@ID@", text)
                self.assertIn("Register-ArgumentCompleter -CommandName 'cvl-cli' -Native", text)
                self.assertRegex(code, r"^Register-ArgumentCompleter -CommandName '' -Native "
                                       r"-ScriptBlock \{\s*param\(\$WordToComplete, \$CommandAst, "
                                       r"\$CursorPosition\)")
                self.assertTrue(code.rstrip().endswith("}"))
                self.assertIn(f"& $program {request} @words $current", code)
                # Every variable read is a parameter, one the script sets, or
                # one PowerShell provides.
                assigned = set(re.findall(r"\$(\w+)\s*=[^=]", code))
                assigned |= set(re.findall(r"foreach \(\$(\w+) in", code))
                for params in re.findall(r"param\(([^)]*)\)", code):
                    assigned |= set(re.findall(r"\$(\w+)", params))
                assigned |= {"_", "true", "false", "null", "PSVersionTable",
                             "PSNativeCommandArgumentPassing"}
                used = set(re.findall(r"[$@](\w+)", code))
                self.assertEqual(used - assigned, set())


def powershell_code(text):
    """The code of a PowerShell script with comments removed and the bodies of
    strings blanked; fails when a string or a bracket is left open or a
    bracket is closed by the wrong one."""
    code, stack, i = [], [], 0
    closing = {")": "(", "}": "{", "]": "["}
    while i < len(text):
        c = text[i]
        if c == "#":
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if c == "`":
            code.append(text[i:i + 2])
            i += 2
            continue
        if c in "'\"":
            j = i + 1
            while True:
                if j >= len(text):
                    raise AssertionError(f"string opened at {i} is never closed")
                if c == '"' and text[j] == "`":
                    j += 2
                elif text[j] == c and text[j + 1:j + 2] == c:
                    j += 2
                elif text[j] == c:
                    break
                else:
                    j += 1
            body = text[i + 1:j]
            # Variables inside double quotes are code too.
            code.append(c + ("".join(re.findall(r"\$\w+", body)) if c == '"' else "") + c)
            i = j + 1
            continue
        if c in "({[":
            stack.append((c, i))
        elif c in closing:
            if not stack or stack[-1][0] != closing[c]:
                raise AssertionError(f"{c!r} at {i} closes nothing open")
            stack.pop()
        code.append(c)
        i += 1
    if stack:
        raise AssertionError(f"{stack[-1][0]!r} at {stack[-1][1]} is never closed")
    return "".join(code).strip()


if __name__ == "__main__":
    unittest.main()

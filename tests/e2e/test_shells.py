"""Tab completion in real bash, zsh and fish.

The build tree is installed under a temporary prefix with cmake --install;
each shell then finds the installed completion file the way it finds a
vendor's (bash-completion and fish through XDG_DATA_DIRS, zsh through
fpath), in a HOME of its own. bash and zsh run interactively under tmux:
the test types a command line, presses Tab and reads the screen. fish's
candidates come from its own completion entry point (complete -C), and its
insertions from Tab under tmux.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers import shell

PROMPT = "READY> "
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")

ROOT = None    # the temporary tree: cwd of the shells
PREFIX = None  # where the build tree is installed
HOME = None
DECOY = None   # a directory with a "cvl-cli" that offers nothing

# Typed after the program name, and the names the shell must offer.
LISTED = [
    ("d", ["depart", "docs"]),
    ("docs ", ["get", "list"]),
    ("goods search -", ["--goodsno", "--help", "-g", "-h"]),
]

# Typed after the program name, and the line after one Tab.
INSERTED = [
    ("api call --me", "api call --method "),
    ("goods search -g", "goods search -g "),
    ("api call --file pa", "api call --file params.json "),
    ("api call --file=pa", "api call --file=params.json "),
]


def setUpModule():
    global ROOT, PREFIX, HOME, DECOY
    missing = shell.missing_tools("tmux", "bash", "zsh", "fish")
    if missing or not os.path.exists("/usr/share/bash-completion/bash_completion"):
        raise unittest.SkipTest(f"missing: {missing or 'bash-completion'}")
    ROOT = tempfile.mkdtemp(prefix="cvl-shells-")
    PREFIX = os.path.join(ROOT, "opt", "cvl")
    HOME = os.path.join(ROOT, "home")
    DECOY = os.path.join(ROOT, "decoy")
    shell.install(PREFIX)
    os.makedirs(os.path.join(HOME, "bin"))
    os.symlink(os.path.join(PREFIX, "bin", "cvl-cli"), os.path.join(HOME, "bin", "cvl-cli"))
    os.makedirs(DECOY)
    with open(os.path.join(DECOY, "cvl-cli"), "w") as f:
        f.write("#!/bin/sh\necho :0\n")
    os.chmod(os.path.join(DECOY, "cvl-cli"), 0o755)
    with open(os.path.join(ROOT, "params.json"), "w") as f:
        f.write("{}\n")


def tearDownModule():
    if ROOT:
        shutil.rmtree(ROOT, ignore_errors=True)


def callback(typed):
    """The installed program's own answer for `typed`: {name: description}."""
    words = typed.split()
    if typed.endswith(" ") or not words:
        words.append("")
    out = subprocess.run([os.path.join(PREFIX, "bin", "cvl-cli"), "__complete", *words],
                         capture_output=True, check=True, timeout=60).stdout.decode()
    return dict((line.split("\t") + [None])[:2] for line in out.splitlines()[:-1])


def environment(path_first):
    """The whole environment of a shell: its own HOME and XDG directories."""
    return {
        "HOME": HOME,
        "PATH": f"{path_first}:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM": "screen",
        "XDG_DATA_DIRS": f"{PREFIX}/share:/usr/share",
        "XDG_CONFIG_HOME": os.path.join(HOME, ".config"),
        "XDG_DATA_HOME": os.path.join(HOME, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(HOME, ".cache"),
        "INPUTRC": os.path.join(HOME, ".inputrc"),
        "ZDOTDIR": os.path.join(HOME, "zdot"),
    }


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def no_descriptions_script(shell_name):
    return subprocess.run([os.path.join(PREFIX, "bin", "cvl-cli"), "completion", shell_name,
                           "--no-descriptions"], capture_output=True, check=True,
                          timeout=60).stdout.decode()


class ShellCases:
    """The cases every shell must pass; a subclass says how to drive it."""

    def configure(self, descriptions):
        """Writes the shell's start-up files into HOME."""
        raise NotImplementedError

    def listed(self, line, path_first):
        """What the shell offers for `line`: {name: description or None}."""
        raise NotImplementedError

    def inserted(self, line):
        """The edited line after Tab."""
        raise NotImplementedError

    def tearDown(self):
        for session in getattr(self, "sessions", {}).values():
            session.close()

    def check_listed(self, program, typed, names, descriptions=True, path_first=None):
        self.configure(descriptions)
        line = f"{program} {typed}"
        shown = self.listed(line, path_first or f"{PREFIX}/bin")
        self.assertEqual(sorted(shown), sorted(names), line)
        expected = callback(typed)
        for name in names:
            with self.subTest(line=line, candidate=name):
                self.assertEqual(shown[name], expected[name] if descriptions else None)

    def test_candidates_with_descriptions(self):
        for typed, names in LISTED:
            with self.subTest(typed=typed):
                self.check_listed("cvl-cli", typed, names)

    def test_unique_candidate_is_inserted(self):
        self.configure(True)
        for typed, line in INSERTED:
            with self.subTest(typed=typed):
                self.assertEqual(self.inserted(f"cvl-cli {typed}"), f"cvl-cli {line}")

    def test_program_called_by_its_path(self):
        # The "cvl-cli" found on PATH offers nothing, so the candidates can
        # only come from the program at the path typed.
        for program in [os.path.join(PREFIX, "bin", "cvl-cli"), "./opt/cvl/bin/cvl-cli",
                        "~/bin/cvl-cli"]:
            with self.subTest(program=program):
                self.check_listed(program, "d", ["depart", "docs"], path_first=DECOY)

    def test_no_descriptions(self):
        for typed, names in LISTED[::2]:
            with self.subTest(typed=typed):
                self.check_listed("cvl-cli", typed, names, descriptions=False)


class TmuxDriven:
    """Runs the shell under tmux, one session per PATH, reused across cases."""

    argv = None
    tabs_to_list = 1

    def session(self, path_first):
        self.sessions = getattr(self, "sessions", {})
        if path_first not in self.sessions:
            socket = os.path.join(ROOT, f"tmux-{len(os.listdir(ROOT))}.sock")
            self.sessions[path_first] = shell.Tmux(socket, self.argv, environment(path_first),
                                                   ROOT, PROMPT)
        session = self.sessions[path_first]
        session.clear()
        return session

    def inserted(self, line):
        screen = self.session(f"{PREFIX}/bin").tab(line, 1)
        last = [l for l in screen.split("\n") if l.startswith(PROMPT)][-1].rstrip()
        return last[len(PROMPT):-1]

    def listed(self, line, path_first):
        session = self.session(path_first)
        screen = session.tab(line, self.tabs_to_list)
        lines = screen.split("\n")
        rows = session.prompt_rows(screen)
        # The list is below the first prompt, up to the next one (bash draws
        # the prompt again below it, zsh leaves the cursor above it).
        end = rows[1] if len(rows) > 1 else len(lines)
        shown = {}
        for entry in lines[rows[0] + 1:end]:
            if entry.strip():
                shown.update(self.entry(entry))
        return shown


class Bash(TmuxDriven, ShellCases, unittest.TestCase):
    """bash with Debian's bash-completion, which loads the vendor file."""

    argv = ["bash", "-i"]
    tabs_to_list = 2  # the first Tab only beeps when there are several

    def configure(self, descriptions):
        rc = f"PS1='{PROMPT}'\n. /usr/share/bash-completion/bash_completion\n"
        if not descriptions:
            rc += no_descriptions_script("bash")
        write(os.path.join(HOME, ".bashrc"), rc)
        # One candidate a line, and never a "--More--" pager.
        write(os.path.join(HOME, ".inputrc"),
              "set completion-display-width 0\nset page-completions off\nset bell-style none\n")

    def test_start_up_files(self):
        # root's own ~/.bashrc (which loads no bash-completion) with the
        # line the README gives for it; and the script of the binary alone,
        # sourced without bash-completion, which splits words at "=" itself.
        readme_line = ". /usr/share/bash-completion/bash_completion"
        with open(README, encoding="utf-8") as f:
            self.assertIn(f"`{readme_line}`", f.read())
        root_rc = "/usr/share/base-files/dot.bashrc"
        if not os.path.exists(root_rc):
            self.skipTest(f"no {root_rc}")
        with open(root_rc) as f:
            root_rc = f.read()
        alone = f"source <({PREFIX}/bin/cvl-cli completion bash)\n"
        for name, rc in [("root's .bashrc", f"{root_rc}\n{readme_line}\n"), ("binary alone", alone)]:
            for typed, line in INSERTED:
                with self.subTest(rc=name, typed=typed):
                    self.sessions = {}
                    write(os.path.join(HOME, ".bashrc"), f"{rc}PS1='{PROMPT}'\n")
                    try:
                        self.assertEqual(self.inserted(f"cvl-cli {typed}"), f"cvl-cli {line}")
                    finally:
                        self.tearDown()

    @staticmethod
    def entry(text):
        # "name  (description)", or the name alone.
        m = re.fullmatch(r"(\S+)(?:\s+\((.*)\))?", text.strip())
        return {m.group(1): m.group(2)} if m else {text: None}


class Zsh(TmuxDriven, ShellCases, unittest.TestCase):
    """zsh with compinit, the installed function's directory in fpath."""

    argv = ["zsh", "-i"]
    tabs_to_list = 1

    def configure(self, descriptions):
        zdot = os.path.join(HOME, "zdot")
        functions = f"{PREFIX}/share/zsh/vendor-completions"
        if not descriptions:
            functions = os.path.join(zdot, "nodesc")
            write(os.path.join(functions, "_cvl-cli"), no_descriptions_script("zsh"))
        write(os.path.join(zdot, ".zshrc"),
              f"PS1='{PROMPT}'\nfpath=({functions} $fpath)\n"
              f"autoload -U compinit && compinit -u -d {zdot}/.zcompdump-{int(descriptions)}\n")

    @staticmethod
    def entry(text):
        # "name  -- description", several names sharing a description on one
        # line; without descriptions, names in columns.
        names, _, description = text.partition(" -- ")
        return {name: description.strip() or None for name in names.split()}


class Fish(TmuxDriven, ShellCases, unittest.TestCase):
    """fish, which loads the vendor file from XDG_DATA_DIRS."""

    argv = ["fish", "-i"]

    def configure(self, descriptions):
        config = os.path.join(HOME, ".config", "fish")
        write(os.path.join(config, "config.fish"),
              "set -g fish_greeting ''\nset -g fish_autosuggestion_enabled 0\n"
              f"function fish_prompt; printf '%s' '{PROMPT}'; end\n")
        # A user's own completion file takes precedence over the vendor's.
        user_file = os.path.join(config, "completions", "cvl-cli.fish")
        if descriptions:
            if os.path.exists(user_file):
                os.remove(user_file)
        else:
            write(user_file, no_descriptions_script("fish"))

    def listed(self, line, path_first):
        proc = subprocess.run(["fish", "-c", "complete --do-complete=$argv[1]", line],
                              capture_output=True, env=environment(path_first), cwd=ROOT,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        shown = {}
        for entry in proc.stdout.decode().splitlines():
            name, _, description = entry.partition("\t")
            shown[name] = description or None
        return shown


if __name__ == "__main__":
    unittest.main()

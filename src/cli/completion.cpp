// Shell completion.
//
// Each script asks the program itself for candidates through the hidden
// command "__complete" (or "__completeNoDesc" for no descriptions):
//
//   <program> __complete <word> ... <word> <current>
//
// The words are the command line after the program name up to the cursor;
// the last one is the word being completed, possibly empty. The answer is
// one candidate per line, "candidate<TAB>description" (the tab and the
// description left out when there is none or descriptions are off), and a
// last line ":<n>" where n is a set of bits for the script:
//   0  complete the candidates only
//   1  complete file names instead (the value of a flag marked with
//      MarkFlagFilename; for "--flag=value" the file name is the part after
//      "=", which the script completes with "--flag=" kept in front)
#include <algorithm>
#include <array>

#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

// Without a line break find returns npos and the whole text is kept. The cut is needed because the
// scripts read the answer line by line, and a second line would pass for another candidate.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

void AddCandidate(std::string& out, const std::string& value, const std::string& description, bool descriptions) {
  out += value;
  if (descriptions && !description.empty()) out += "\t" + FirstLine(description);
  out += '\n';
}

}  // namespace

// Works in two steps. The words before the cursor are walked to find the command they lead to, its
// flags, and whether a flag still waits for its value, a "--" was seen or a positional word was
// given. That state then decides what the current word can be: a flag's value, a flag or a
// subcommand name. No command is run and no flag's variable is set.
std::string CompleteAnswer(Command& root, const Args& words, bool descriptions) {
  // The last word is the one being completed and is not walked. With no words at all nothing may
  // be subtracted, as end() - 1 would lie before the beginning.
  Args before(words.begin(), words.end() - (words.empty() ? 0 : 1));
  std::string current = words.empty() ? "" : words.back();

  // Walk the words before the cursor: subcommand names while no positional
  // word has been seen, flags with their values. Each command is seen with
  // the flags it has when it runs.
  Command* cmd = &root;
  // RunFlags needs somewhere for the help and version flags to write. No flag is parsed here, so
  // these values are not read, but the variable must live as long as flags.
  Switches unused;
  std::vector<Flag> flags = RunFlags(*cmd, unused);
  bool positional_seen = false;
  bool flags_ended = false;
  // Points into flags, so it must be null whenever flags is replaced. The loop keeps to this by
  // clearing it at the next word, before any subcommand is looked up.
  const Flag* pending = nullptr;  // a flag still waiting for its value
  for (const std::string& w : before) {
    // The word after such a flag is its value whatever it looks like, even "--" or the name of a
    // subcommand.
    if (pending) {
      pending = nullptr;
      continue;
    }
    if (!flags_ended && w == "--") {
      flags_ended = true;
      continue;
    }
    // A lone "-" is a positional word, hence the size check.
    if (!flags_ended && w.size() > 1 && w[0] == '-') {
      // With "=" the value is part of the word, so the next word is not taken for it.
      if (w.find('=') != std::string::npos) continue;
      // A long flag is looked up without its two dashes. A word with one dash is looked up only
      // when it has a single letter, so "-abc" leaves no flag waiting.
      const Flag* f =
          w[1] == '-' ? FindFlag(flags, w.substr(2)) : (w.size() == 2 ? FindShorthand(flags, w[1]) : nullptr);
      // A Bool flag does not take the next word, so in "--flag sub" the word sub can still name a
      // subcommand.
      if (f && f->type != Flag::Type::Bool) pending = f;
      continue;
    }
    if (!positional_seen) {
      auto it = std::find_if(cmd->children.begin(), cmd->children.end(), [&](Command* c) { return c->Name() == w; });
      if (it != cmd->children.end() && !(*it)->hidden) {
        cmd = *it;
        flags = RunFlags(*cmd, unused);
        continue;
      }
    }
    // The first word that names no visible subcommand ends the descent for good: later words are
    // not looked up, and no subcommand names are offered for the current word.
    positional_seen = true;
  }

  std::string out;
  int directive = 0;
  // The order of these cases matters. A waiting flag comes first, since its value may itself begin
  // with a dash. If the flag doesn't take a file name, the answer has no candidates and the number
  // 0.
  if (pending) {
    if (pending->completes_files) directive = 1;
  } else if (!flags_ended && current.starts_with("--") && current.find('=') != std::string::npos) {
    // In "--out=a.t" the "=" is at 5, so three characters are taken from offset 2, which gives
    // "out".
    const Flag* f = FindFlag(flags, current.substr(2, current.find('=') - 2));
    if (f && f->completes_files) directive = 1;
  } else if (!flags_ended && !current.empty() && current[0] == '-') {
    // Pointers are sorted in place of the flags themselves, which keep their order of definition;
    // flags must not change from here on.
    std::vector<const Flag*> shown;
    for (const auto& f : flags)
      if (!f.hidden) shown.push_back(&f);
    std::sort(shown.begin(), shown.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    for (const Flag* f : shown) {
      std::string long_form = "--" + f->name;
      if (long_form.starts_with(current)) AddCandidate(out, long_form, f->usage, descriptions);
    }
    // Short forms come after all long ones. A current word "-" offers both kinds, while "--v" can
    // match long forms only.
    for (const Flag* f : shown) {
      if (!f->shorthand) continue;
      std::string short_form = std::string("-") + f->shorthand;
      if (current.size() <= 2 && short_form.starts_with(current)) AddCandidate(out, short_form, f->usage, descriptions);
    }
  } else if (!positional_seen) {
    std::vector<const Command*> children;
    // The help command is offered at the root even when IsAvailable refuses it.
    for (const Command* c : cmd->children)
      if (IsAvailable(*c) || (c->Name() == "help" && cmd->parent == nullptr)) children.push_back(c);
    std::sort(children.begin(), children.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    for (const Command* c : children)
      if (c->Name().starts_with(current)) AddCandidate(out, c->Name(), c->Short, descriptions);
  }
  // This line is written even when there are no candidates, because each script takes the last
  // line off the answer and reads the number from it.
  out += ":" + std::to_string(directive) + "\n";
  return out;
}

namespace {

// A shell identifier made from the program name.
std::string Ident(const std::string& program) {
  std::string id;
  for (char c : program) id += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return id;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again and the loop ends. from must not be empty, as an empty text is found at every
  // position.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// The fallback loop rebuilds words that bash has split: "--out", "=" and "f" become "--out=f", and
// cword is set to the joined word that holds the cursor. The program then gets the words before
// the cursor and the current one as separate arguments, so an empty current word still arrives.
// For file names COMPREPLY stays empty, which makes the default completion step in. Descriptions
// are added only when there are several candidates, because a single one is inserted as it stands.
constexpr const char* kBash = R"SH(# bash completion for @PROG@
# Candidates come from "@PROG@ @REQ@"; the last line of its answer is ":<bits>".

_@ID@_complete() {
    local cur prev words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n "=:" cur prev words cword
    else
        # COMP_WORDS splits "--flag=value" at "="; join the parts again.
        words=() cword=0
        local i glue=0
        for (( i = 0; i < ${#COMP_WORDS[@]}; i++ )); do
            if (( glue )); then
                words[-1]+=${COMP_WORDS[i]}
                glue=0
            elif [[ ${COMP_WORDS[i]} == "=" && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
                words[-1]+="="
                glue=1
            else
                words+=("${COMP_WORDS[i]}")
            fi
            (( i == COMP_CWORD )) && cword=$(( ${#words[@]} - 1 ))
        done
        cur=${words[cword]}
    fi

    # The program as typed; a leading "~" is still unexpanded there.
    local program=${words[0]}
    [[ $program == "~" || $program == "~/"* ]] && program=$HOME${program:1}

    local answer
    answer=$("$program" @REQ@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local -a lines
    mapfile -t lines <<<"$answer"
    local last=${lines[${#lines[@]}-1]}
    local directive=${last#:}
    unset 'lines[${#lines[@]}-1]'

    if (( directive & 1 )); then
        # bash's own file-name completion; for "--flag=value" its word is
        # the part after "=", a word break.
        compopt -o default 2>/dev/null
        COMPREPLY=()
        return 0
    fi

    COMPREPLY=()
    local line longest=0 name
    for line in "${lines[@]}"; do
        name=${line%%$'\t'*}
        (( ${#name} > longest )) && longest=${#name}
    done
    for line in "${lines[@]}"; do
        name=${line%%$'\t'*}
        if (( ${#lines[@]} > 1 )) && [[ $line == *$'\t'* ]]; then
            # Several candidates: list each with its description; bash then
            # inserts only their common prefix.
            COMPREPLY+=("$(printf '%-*s  (%s)' "$longest" "$name" "${line#*$'\t'}")")
        else
            COMPREPLY+=("$name")
        fi
    done
    return 0
}

complete -F _@ID@_complete @PROG@
)SH";

// The last lines serve two ways of loading. Called as a completion function from fpath, the file
// runs the completion at once; sourced, it registers the function with compdef. Colons in a name
// are escaped because _describe splits name and description at the first bare colon: "a:b" is
// passed as "a\:b". A return of 1 tells zsh that nothing was added.
constexpr const char* kZsh = R"SH(#compdef @PROG@
# zsh completion for @PROG@
# Candidates come from "@PROG@ @REQ@"; the last line of its answer is ":<bits>".

_@ID@() {
    local -a lines candidates
    local line name directive
    # The words as typed, unquoted; a leading "~" is still unexpanded there.
    local program=${(Q)words[1]}
    [[ $program == '~' || $program == '~/'* ]] && program=$HOME${program:1}
    lines=("${(@f)$("$program" @REQ@ "${(@Q)words[2,CURRENT-1]}" "${(Q)words[CURRENT]}" 2>/dev/null)}")
    (( ${#lines} )) || return 1
    directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")

    if (( directive & 1 )); then
        # For "--flag=value" the file name is the part after "=".
        [[ ${(Q)words[CURRENT]} == --*=* ]] && compset -P 1 '*='
        _files
        return
    fi

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${name//:/\\:}:${line#*$'\t'}")
        else
            candidates+=("${name//:/\\:}")
        fi
    done
    (( ${#candidates} )) || return 1
    _describe -t values 'values' candidates
}

if [[ "${funcstack[1]}" == "_@ID@" || "${funcstack[1]}" == "_@PROG@" ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROG@
fi
)SH";

// The words before the cursor and the word under it are fetched separately, and the program's own
// name is taken off the first list before the call. Candidate lines are printed unchanged, since
// fish itself splits a candidate from its description at the tab. The -f at the end turns off
// fish's file names, so they appear only where the answer asks for them.
constexpr const char* kFish = R"SH(# fish completion for @PROG@
# Candidates come from "@PROG@ @REQ@"; the last line of its answer is ":<bits>".

function __@ID@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    # The program as typed; a leading "~" is still unexpanded there.
    set -l program $tokens[1]
    if test "$program" = "~"; or string match -q -- '~/*' $program
        set program $HOME(string sub -s 2 -- $program)
    end
    set -e tokens[1]
    set -l answer ($program @REQ@ $tokens $current 2>/dev/null)
    test (count $answer) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $answer[-1])
    set -e answer[-1]
    if test (math "$directive % 2") -eq 1
        # For "--flag=value" the file name is the part after "=", and each
        # candidate keeps "--flag=" in front.
        if string match -qr -- '^--[^=]+=' $current
            set -l flag (string replace -r '=.*' '=' -- $current)
            for path in (__fish_complete_path (string replace -r '^[^=]*=' '' -- $current))
                echo $flag$path
            end
            return
        end
        __fish_complete_path $current
        return
    end
    for line in $answer
        echo $line
    end
end

complete -c @PROG@ -f -a '(__@ID@_complete)'
)SH";

// Only elements that end at or before the cursor count. When a word is being completed it is the
// last of them, so it is dropped from the list and passed on its own as the current word; after a
// space nothing is dropped. A candidate without a description uses its name as the tooltip,
// because CompletionResult refuses an empty one.
constexpr const char* kPowerShell = R"SH(# powershell completion for @PROG@
# Candidates come from "@PROG@ @REQ@"; the last line of its answer is ":<bits>".

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.EndOffset -le $CursorPosition })
    # A word's value: without its quotes when it is a plain string.
    $valueOf = {
        param($element)
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $element.Value
        } else {
            $element.Extent.Text
        }
    }
    $program = & $valueOf $elements[0]
    $words = @($elements | Select-Object -Skip 1 | ForEach-Object { & $valueOf $_ })
    if ($WordToComplete -ne '') {
        $words = @($words | Select-Object -SkipLast 1)
    }
    # Windows PowerShell, PowerShell before 7.3 and the legacy argument
    # passing of later versions drop an empty argument; quote it for them.
    $current = $WordToComplete
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($current -eq '' -and $legacy) { $current = '""' }
    $answer = @(& $program @REQ@ @words $current 2>$null)
    if ($answer.Count -eq 0) { return }
    $directive = [int]($answer[-1].TrimStart(':'))
    $lines = @($answer | Select-Object -SkipLast 1)

    if (($directive -band 1) -ne 0) {
        Get-ChildItem -Path "$WordToComplete*" | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name)
        }
        return
    }

    foreach ($line in $lines) {
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $description = if ($parts.Count -gt 1) { $parts[1] } else { $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $description)
    }
}
)SH";

// The shells, in the order of the completion command's subcommands. The
// commands name the program as @PROG@.
constexpr std::array kShellTable = {
    Shell{"bash", kBash, "source <(@PROG@ completion bash)",
          "@PROG@ completion bash > /usr/share/bash-completion/completions/@PROG@",
          "The script needs the bash-completion package."},
    Shell{"zsh", kZsh, "source <(@PROG@ completion zsh)", "@PROG@ completion zsh > \"${fpath[1]}/_@PROG@\"",
          "Completion must be enabled in zsh (autoload -U compinit; compinit)."},
    Shell{"fish", kFish, "@PROG@ completion fish | source",
          "@PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish", ""},
    Shell{"powershell", kPowerShell, "@PROG@ completion powershell | Out-String | Invoke-Expression",
          "@PROG@ completion powershell >> $PROFILE", ""},
};

}  // namespace

// The table is a constant with static storage, so the span stays valid for the whole run.
std::span<const Shell> Shells() { return kShellTable; }

// The program name goes in last, so its text is not searched for the other placeholders. For
// "my-tool" the bash function is called _my_tool_complete, while the complete line still names
// my-tool. Whether descriptions are wanted is fixed in the script by the hidden command it calls.
std::string Shell::Script(const std::string& program, bool descriptions) const {
  std::string text = Replace(std::string(script), "@REQ@", descriptions ? "__complete" : "__completeNoDesc");
  text = Replace(std::move(text), "@ID@", Ident(program));
  return Replace(std::move(text), "@PROG@", program);
}

std::string Shell::Load(const std::string& program) const { return Replace(std::string(load), "@PROG@", program); }

std::string Shell::Persist(const std::string& program) const {
  return Replace(std::string(persist), "@PROG@", program);
}

std::string CompletionScript(const std::string& shell, const std::string& program, bool descriptions) {
  for (const Shell& s : Shells())
    if (s.name == shell) return s.Script(program, descriptions);
  // Names are compared exactly, so "Bash" finds nothing. An empty text can only mean an unknown
  // shell, as no script in the table is empty.
  return "";
}

}  // namespace cli

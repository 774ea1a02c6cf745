"""Every Python and shell example of README.md, run as a user would type it.

A ```python block runs as a fresh script; a ```sh or ```bash block runs with
`bash -e`; in a ```console block the lines starting with "$ " are the commands
(a trailing backslash continues one) and the other lines are sample output,
not checked. Each runs from the repository root with the test interpreter's
virtual environment first on PATH, as in tools/devroot's shell. The HTML
comment `<!-- readme-test: skip -->` on the line before a fence skips that
block; such a block must be covered by another test.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parents[2]
README = CHECKOUT / "README.md"
SKIP_MARK = "<!-- readme-test: skip -->"
FENCE = re.compile(r"^```([A-Za-z]*)\s*$")
LANGUAGES = {"python", "sh", "bash", "console"}
TIMEOUT_SECONDS = 300


def blocks(text):
    """(first line number, language, body) of each runnable fenced block."""
    found = []
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        language = opening.group(1).lower()
        end = next(
            (i for i in range(index + 1, len(lines)) if lines[i].startswith("```")),
            len(lines),
        )
        skipped = index > 0 and lines[index - 1].strip() == SKIP_MARK
        if language in LANGUAGES and not skipped:
            found.append((index + 1, language, "\n".join(lines[index + 1 : end]) + "\n"))
        index = end + 1
    return found


def console_commands(body):
    """The commands of a console transcript, as one script."""
    commands, pending = [], None
    for line in body.splitlines():
        if pending is not None:
            pending += "\n" + line
        elif line.startswith("$ "):
            pending = line[2:]
        else:
            continue
        if not pending.endswith("\\"):
            commands.append(pending)
            pending = None
    if pending is not None:
        commands.append(pending)
    return "\n".join(commands) + "\n"


def readme_blocks():
    if not README.is_file():
        return []
    return blocks(README.read_text(encoding="utf-8"))


def block_params():
    if not README.is_file():
        return [pytest.param(0, "", "", marks=pytest.mark.skip(reason="not run from a source checkout"))]
    return [pytest.param(*block, id=f"README.md:{block[0]}-{block[1]}") for block in readme_blocks()]


def user_environment():
    """The environment of tools/devroot's shell: this venv active, nothing of pytest's."""
    scripts = str(Path(sys.executable).parent)
    env = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST")}
    env["PATH"] = scripts + os.pathsep + env.get("PATH", os.defpath)
    env["VIRTUAL_ENV"] = sys.prefix
    return env


@pytest.mark.skipif(not README.is_file(), reason="not run from a source checkout")
def test_readme_has_examples_to_run():
    assert len(readme_blocks()) >= 3


@pytest.mark.parametrize("line, language, body", block_params())
def test_readme_block_runs_as_typed(line, language, body, tmp_path):
    if language == "python":
        script = tmp_path / "block.py"
        script.write_text(body, encoding="utf-8")
        command = [sys.executable, str(script)]
    else:
        script = tmp_path / "block.sh"
        script.write_text(console_commands(body) if language == "console" else body, encoding="utf-8")
        command = ["bash", "-e", str(script)]
    result = subprocess.run(
        command,
        cwd=CHECKOUT,
        env=user_environment(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=TIMEOUT_SECONDS,
    )
    assert result.returncode == 0, (
        f"README.md line {line} ({language}) exited with {result.returncode}\n"
        f"--- block\n{body}--- stdout\n{result.stdout}--- stderr\n{result.stderr}"
    )

"""README's shell examples that show what the tool prints: each runs as written, in one folder
after the demo, and prints what README shows ("..." stands for what README leaves out)."""

import os
import re
import shlex
import shutil
import subprocess

from conftest import ROOT, tool_path


def shown_examples():
    """(command, shown lines) of every "$ parallaxor ..." line in README's sh blocks that has
    output under it."""
    text = (ROOT / "README.md").read_text()
    examples = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        command, shown = None, []
        for line in block.splitlines() + ["$ "]:
            if line.startswith("$ "):
                if command is not None and shown:
                    examples.append((command, shown))
                command = line[2:] if line.startswith("$ parallaxor ") else None
                shown = []
            elif command is not None:
                shown.append(line.rstrip())
    return examples


def matches(shown, printed):
    """Whether the printed lines are the shown ones: a line "..." stands for any lines, "..."
    within a line for any text."""
    if not shown:
        return not printed
    if shown[0].strip() == "...":
        return any(matches(shown[1:], printed[i:]) for i in range(len(printed) + 1))
    pattern = ".*".join(re.escape(part) for part in shown[0].split("..."))
    return bool(printed) and re.fullmatch(pattern, printed[0].rstrip()) is not None and \
        matches(shown[1:], printed[1:])


def without_second_depth_section(photo):
    """The demo photo without its second DEPTHBF section, as README's damaged.jpg."""
    data = photo.read_bytes()
    at, seen = 2, 0
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xEF and b"DEPTHBF" in data[at + 4:at + 4 + 16]:
            seen += 1
            if seen == 2:
                return data[:at] + data[at + 2 + length:]
        at += 2 + length
    raise AssertionError("the demo photo has no second DEPTHBF section")


def test_readmes_examples_print_what_readme_shows(tmp_path):
    examples = shown_examples()
    assert examples and examples[0][0].startswith("parallaxor demo")
    failures, ran = [], []
    for command, shown in examples:
        if command.startswith("parallaxor check damaged.jpg"):
            (tmp_path / "damaged.jpg").write_bytes(
                without_second_depth_section(tmp_path / "parallaxor-demo" / "photo.jpg"))
        if (tmp_path / "parallaxor-demo").is_dir():
            # Each example on "photo.jpg" starts from a copy of the demo's.
            shutil.copyfile(tmp_path / "parallaxor-demo" / "photo.jpg", tmp_path / "photo.jpg")
        if command.endswith("\\"):
            continue  # a command on many lines
        words = shlex.split(command, comments=True)
        if any(
                w.endswith((".jpg", ".json", ".raw")) and not (tmp_path / w).exists() and
                words[i - 1] != "-o" for i, w in enumerate(words)):
            continue  # a photo of README's own
        ran.append(command)
        run = subprocess.run([os.path.abspath(tool_path()), *words[1:]], cwd=tmp_path,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The demo names the tool by its path; README by its name.
        printed = run.stdout.replace(os.path.abspath(tool_path()), "parallaxor").splitlines()
        if not matches(shown, printed):
            failures.append(f"$ {command}\nREADME shows:\n" + "\n".join(shown) +
                            "\nthe tool printed:\n" + "\n".join(printed))
    assert not failures, "\n\n".join(failures)
    assert [c for c in ran if c.startswith(("parallaxor check damaged", "parallaxor export"))]

"""What the tests of the source checks (check-layers, check-wire) share: running a check on a
tree, and a scratch copy of the tree with lines added to one file."""
import pathlib
import shutil
import subprocess
import sys


def run_check(script, root):
    return subprocess.run([sys.executable, str(script), str(root)], capture_output=True,
                          text=True, check=False)


def changed_copy(source, scratch, folders, relative, lines):
    """A fresh copy of `folders` of `source` under `scratch`, with `lines` added at the end of
    `relative`; None when that file is not in the tree."""
    copy = pathlib.Path(scratch) / "tree"
    shutil.rmtree(copy, ignore_errors=True)
    for folder in folders:
        shutil.copytree(source / folder, copy / folder)
    target = copy / relative
    if not target.exists():
        return None
    target.write_text(target.read_text() + "\n" + lines + "\n")
    return copy

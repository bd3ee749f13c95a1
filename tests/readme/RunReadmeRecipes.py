"""Runs the README's Python recipes as pasted, in order, against a queue made by keelway-mq.

    RunReadmeRecipes.py README.md KEELWAY_MQ_TOOL
"""
import os
import re
import subprocess
import sys
import tempfile

readme, tool = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
# Indented blocks (four spaces) that use sqlite3 are the recipes.
blocks = []
for match in re.finditer(r"(?:^(?:    .*)?\n)+", text, re.M):
    lines = match.group(0).split("\n")
    if any("import" in line and "sqlite3" in line for line in lines):
        blocks.append("\n".join(line[4:] for line in lines))
if len(blocks) < 2:
    sys.exit("fewer than two Python recipes found in " + readme)

with tempfile.TemporaryDirectory() as root:
    env = dict(os.environ, KEELWAY_MQ_ROOT=root)
    subprocess.run([tool, "create", "orders"], env=env, check=True, stdout=subprocess.DEVNULL)
    for body in ("first", "second"):
        subprocess.run([tool, "send", "orders", "--body", body], env=env, check=True)
    os.environ["KEELWAY_MQ_ROOT"] = root
    scope = {}
    out = []
    scope["print"] = lambda *args: out.append(args)
    for block in blocks:
        exec(compile(block, readme, "exec"), scope)
    # The read-only recipe sees the first message, the taking one removes it.
    if [row[0][5] for row in out] != [b"first", b"first"]:
        sys.exit("the recipes printed %r" % out)
    left = subprocess.run([tool, "peek", "orders", "--decode", "none"], env=env, check=True,
                          capture_output=True, text=True).stdout
    if "second" not in left or "first" in left:
        sys.exit("left in the queue: " + left)
print("README recipes: %d ran" % len(blocks))

#!/usr/bin/python3
"""Runs the README's first Python example (the one under "## Python") in a
fresh directory, so that what a new user copies keeps working.

    readme_python.py README.md
"""
import os
import re
import subprocess
import sys
import tempfile

text = open(sys.argv[1], encoding="utf-8").read()
section = text[text.index("\n## Python\n"):]
code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
with tempfile.TemporaryDirectory() as d:
    subprocess.run([sys.executable, "-c", code], cwd=d, check=True)
    if not os.path.getsize(os.path.join(d, "recovered.png")):
        sys.exit("the example drew nothing")

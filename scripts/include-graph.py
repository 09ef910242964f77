#!/usr/bin/env python3
"""Prints the include graph between the folders of src/: one line per edge,
"from -> to  (count: the including files)". Includes name files from src/ ("sockets/ttcp.h") or
from the including file's own folder ("ttcp.h"); system and Qt headers are left out.

    scripts/include-graph.py [SRC_DIR]
"""
import collections
import os
import re
import sys

src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src"))
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = collections.defaultdict(set)
for root, _, files in os.walk(src):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(root, name)
        here = os.path.relpath(root, src)
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = include.match(line)
                if not m:
                    continue
                target = os.path.join(src, m.group(1))
                if not os.path.exists(target):
                    target = os.path.join(root, m.group(1))
                if not os.path.exists(target):
                    continue
                there = os.path.relpath(os.path.dirname(os.path.abspath(target)), src)
                if there != here:
                    edges[(here, there)].add(os.path.relpath(path, src))
for (a, b), users in sorted(edges.items()):
    print(f"{a} -> {b}  ({len(users)}: {', '.join(sorted(users))})")

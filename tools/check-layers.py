#!/usr/bin/env python3
"""Fails when a source under src/ includes a header of a layer above its own,
or when a system #if appears outside src/platform.

Layers, each including only itself and those below it:
  app/win, app/linux -> app/shell -> proxy -> filters -> settings -> platform
  net -> platform (proxy may include net)
"""
import os
import re
import sys

BELOW = {
    "platform": [],
    "net": ["platform"],
    "settings": ["platform"],
    "filters": ["settings", "platform"],
    "proxy": ["net", "filters", "settings", "platform"],
    "app/shell": ["proxy", "net", "filters", "settings", "platform"],
    "app/win": ["app/shell", "proxy", "net", "filters", "settings", "platform"],
    "app/linux": ["app/shell", "proxy", "net", "filters", "settings", "platform"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_IF = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__)\b')


def layer_of(path):
    """The layer a path under src/ (or an include name) belongs to."""
    for layer in sorted(BELOW, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    problems = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                problems.append(f"{rel}: in no layer")
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        target = layer_of(m.group(1))
                        # Names without a folder are the front end's own
                        # resources (Resource.h from the .rc file).
                        if target is not None and target != own and target not in BELOW[own]:
                            problems.append(f"{rel}:{number}: {own} includes {m.group(1)} ({target})")
                    if own != "platform" and SYSTEM_IF.match(line):
                        problems.append(f"{rel}:{number}: system #if outside src/platform")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)", file=sys.stderr)
        return 1
    print("every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())

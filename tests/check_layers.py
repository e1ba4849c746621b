#!/usr/bin/env python3
"""The folders of src/ in layers: a file may include its own folder and the
folders its folder may use, all of them lower in the order below; never a
folder beside or above its own.

    check_layers.py [SRC]       reads every #include "..." under SRC (src/)
                                and names each include that breaks the rule
    check_layers.py --self-test shows that it catches such includes
"""

import os
import re
import sys
import tempfile

# Bottom first: each folder with the folders it may use, all of them above
# it in this list. A folder covers its subfolders. The README's Layout
# section says the same in words.
LAYERS = [
    ("util", []),
    ("ports", ["util"]),
    ("config", ["ports", "util"]),
    ("adapters", ["config", "ports", "util"]),
    ("shell", ["config", "ports", "util"]),
    ("stores", ["shell", "config", "ports", "util"]),
    ("voice", ["stores", "shell", "config", "ports", "util"]),
    ("services", ["voice", "stores", "shell", "config", "ports", "util"]),
    ("commands", ["services", "voice", "stores", "shell", "config", "ports", "util"]),
    ("wiring", ["commands", "services", "voice", "stores", "shell", "config", "ports", "util"]),
    ("model_check", ["voice", "ports", "util"]),
    ("hosts/linux", ["wiring", "commands", "services", "voice", "stores", "shell", "adapters",
                     "config", "ports", "util"]),
    ("hosts/windows", ["wiring", "commands", "services", "voice", "stores", "shell", "adapters",
                       "config", "ports", "util"]),
]

# Written by the build into its own folder, not under src/.
GENERATED = {"deployment.h"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def rule_problems(layers):
    """A folder that may use one at or above its own place would allow a cycle."""
    found = []
    seen = set()
    for folder, uses in layers:
        for used in uses:
            if used not in seen:
                found.append(f"tests/check_layers.py: {folder}/ may use {used}/, which is not below it")
        seen.add(folder)
    return found


def folder_of(relative, layers):
    """The folder of the layers that holds a path relative to src/, or None."""
    best = None
    for folder, _ in layers:
        if relative.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(src, including, name):
    """The included file relative to src/: beside the including file first,
    then from src/ (the include path of every target); None if neither."""
    here = os.path.dirname(including)
    for candidate in (os.path.join(here, name), name):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(src, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def problems(src, layers=LAYERS):
    found = rule_problems(layers)
    order = {folder: place for place, (folder, _) in enumerate(layers)}
    uses = dict(layers)
    for root, _, files in os.walk(src):
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            relative = os.path.relpath(os.path.join(root, file), src).replace(os.sep, "/")
            owner = folder_of(relative, layers)
            if owner is None:
                found.append(f"src/{relative}: its folder is in no layer (tests/check_layers.py)")
                continue
            with open(os.path.join(src, relative), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    name = match.group(1)
                    target = resolve(src, relative, name)
                    where = f"src/{relative}:{number}"
                    if target is None:
                        if os.path.basename(name) not in GENERATED:
                            found.append(f'{where}: "{name}" is no file under src/')
                        continue
                    other = folder_of(target, layers)
                    if other is None:
                        found.append(f'{where}: "{name}" is in no layer')
                    elif other != owner and other not in uses[owner]:
                        way = "up" if order[other] > order[owner] else "beside it"
                        found.append(f'{where}: {owner}/ includes "{name}" of {other}/, '
                                     f"which is {way}, not among the folders it may use")
    return found


def self_test():
    layers = [
        ("util", []),
        ("voice", ["util"]),
        ("adapters", ["util"]),
        ("hosts/linux", ["voice", "adapters", "util"]),
        ("hosts/windows", ["voice", "util"]),
    ]
    cases = {
        "util/ok.h": "",
        "voice/engine.h": '#include "util/ok.h"\n',
        "util/bad.cpp": '#include "voice/engine.h"\n',
        "adapters/curl.cpp": '#include "voice/engine.h"\n',
        "hosts/linux/side.cpp": '#include "hosts/windows/win.h"\n',
        "hosts/linux/ok.cpp": '#include "adapters/curl.h"\n#include "voice/engine.h"\n',
        "adapters/curl.h": "",
        "hosts/windows/win.h": '#include "voice/engine.h"\n',
        "hosts/windows/local.cpp": '#include "win.h"\n',
        "hosts/windows/adapter.cpp": '#include "adapters/curl.h"\n',
        "voice/missing.cpp": '#include "voice/gone.h"\n',
        "elsewhere/stray.cpp": "",
    }
    with tempfile.TemporaryDirectory() as src:
        for path, text in cases.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = problems(src, layers)
        cyclic = rule_problems([("util", ["voice"]), ("voice", ["util"])])
    expected = [
        'src/util/bad.cpp:1: util/ includes "voice/engine.h" of voice/, which is up, '
        "not among the folders it may use",
        'src/adapters/curl.cpp:1: adapters/ includes "voice/engine.h" of voice/, which is beside it, '
        "not among the folders it may use",
        'src/hosts/linux/side.cpp:1: hosts/linux/ includes "hosts/windows/win.h" of hosts/windows/, '
        "which is up, not among the folders it may use",
        'src/hosts/windows/adapter.cpp:1: hosts/windows/ includes "adapters/curl.h" of adapters/, '
        "which is beside it, not among the folders it may use",
        'src/voice/missing.cpp:1: "voice/gone.h" is no file under src/',
        "src/elsewhere/stray.cpp: its folder is in no layer (tests/check_layers.py)",
    ]
    expected_cyclic = ["tests/check_layers.py: util/ may use voice/, which is not below it"]
    if sorted(found) != sorted(expected) or cyclic != expected_cyclic:
        print("the check's findings differ from the expected ones:")
        for line in sorted(found) + cyclic:
            print("  found:   ", line)
        for line in sorted(expected) + expected_cyclic:
            print("  expected:", line)
        return 1
    print("the check names the upward and sideways includes, the unknown file, the stray folder "
          "and a rule that would allow a cycle")
    return 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    src = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", "src")
    found = problems(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) out of layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

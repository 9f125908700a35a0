#!/usr/bin/env python3
"""Holds the #include lines under src/ against the floors in src/floors.txt.

Prints the folder graph (who includes whom, with the number of include lines)
and fails, naming each offender, on an include of a folder that is not below
the including one, on a folder missing from the table, or on a cycle in the
table itself. Headers from outside src/ that the table lists as "external"
may be included by every floor; one that does not exist is an offender too.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_floors():
    """The floors ({folder: (folders below, line)}) and the external headers
    ({file name: path from the repository root})."""
    floors, externals = {}, {}
    for number, line in enumerate((SRC / "floors.txt").read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("external "):
            path = line.split(None, 1)[1].strip()
            externals[pathlib.PurePosixPath(path).name] = path
            continue
        name, _, below = line.partition(":")
        floors[name.strip()] = (below.split(), number)
    return floors, externals


def closure(floors):
    """Every folder each folder may reach; exits on a cycle or an unknown name."""
    reach, state = {}, {}

    def visit(name, path):
        if state.get(name) == "done":
            return reach[name]
        if state.get(name) == "visiting":
            sys.exit("check_layers: cycle in src/floors.txt: " + " -> ".join(path + [name]))
        if name not in floors:
            sys.exit(f"check_layers: src/floors.txt names '{name}', which has no line of its own")
        state[name] = "visiting"
        allowed = set()
        for below in floors[name][0]:
            allowed |= {below} | visit(below, path + [name])
        state[name], reach[name] = "done", allowed
        return allowed

    for name in floors:
        visit(name, [])
    return reach


def folder_of(path, floors):
    """The floor a path under src/ belongs to (its longest matching folder)."""
    parts = pathlib.PurePosixPath(path).parts
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in floors:
            return candidate
    return None


def main():
    floors, externals = read_floors()
    reach = closure(floors)
    edges, offenders = {}, []
    for path in externals.values():
        if not (ROOT / path).is_file():
            offenders.append(f"src/floors.txt: external {path} does not exist")
    for source in sorted(SRC.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        relative = source.relative_to(SRC).as_posix()
        own = folder_of(relative, floors)
        if own is None:
            offenders.append(f"src/{relative}: its folder has no line in src/floors.txt")
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            if match.group(1) in externals:
                edges[(own, "external")] = edges.get((own, "external"), 0) + 1
                continue
            target = folder_of(match.group(1), floors)
            if target is None or target == own:
                continue  # a header of the same folder, or one outside src/
            edges[(own, target)] = edges.get((own, target), 0) + 1
            if target not in reach[own]:
                offenders.append(f"src/{relative}:{number}: {own} includes {match.group(1)} "
                                 f"({target} is not below {own})")
    print("folder graph (includes):")
    print(f"  external: {', '.join(sorted(externals.values())) or '-'}")
    for name in floors:
        targets = [f"{t} ({n})" for (o, t), n in sorted(edges.items()) if o == name]
        print(f"  {name} -> {', '.join(targets) if targets else '-'}")
    if offenders:
        print("upward or unknown includes:")
        for offender in offenders:
            print("  " + offender)
        return 1
    print("no upward include, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())

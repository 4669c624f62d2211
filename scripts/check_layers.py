#!/usr/bin/env python3
"""Checks that the application's includes point one way: down the layers.

Layers of app/, bottom to top:
  core     app/core: services, storage, network, theme, the component kit (and app/include)
  data     features/*/data and features/*/services: records, REST clients, platform services
  holder   the state holders (features/*/state/), in the scope's order
  scope    app_scope.h and screen_links.h: the holders and the links between screens, as
           screens see them
  screen   features/*/screens: screens, dialogs, their helpers
  shell    features/shell and the composition root (app_scope.cpp, dunap_app, main), which
           wires the screen links

Rules: a file includes nothing above its own layer; a holder includes only holders before it
(HOLDER_ORDER); a feature's screens include no other feature's screens (the shell connects
them), except within one subsystem of SCREEN_GROUPS. Prints every include that breaks a rule
and exits 1 when there is any.

Includes are resolved as the compiler does for the app target: a quoted include first beside
the including file, then in the include folders (app/ and app/include); an angle-bracket include
only in the include folders. So a bare same-folder name, a ../ path and <...> are all checked.

Usage: check_layers.py [app folder] [--list]   (--list also prints each file's layer)
"""
import os
import re
import sys
from pathlib import Path

# The holders in the application scope's order; each may include only those before it.
# Holders of one rank (chat and direct messages) do not include each other.
HOLDER_ORDER = [
    ("settings_provider",),
    ("auth_provider",),
    ("user_provider",),
    ("server_provider",),
    ("chat_provider", "direct_message_provider"),
    ("voice_provider",),
    ("keybinds_provider",),
    ("audio_playback_provider",),
]
HOLDER_RANK = {name: rank for rank, names in enumerate(HOLDER_ORDER) for name in names}
# Includes against the layers that are known and not yet undone, as (file, include) pairs;
# the check names them on every run, and fails once one is gone so that it leaves the list.
KNOWN: set[tuple[str, str]] = set()
# Features whose screens are one subsystem's: the direct-message views are built on the
# channel chat's feed and composer.
SCREEN_GROUPS = {"direct_messages": "chat"}
LAYER_RANK = {"core": 0, "data": 1, "holder": 2, "scope": 3, "screen": 4, "shell": 5}
SCOPE_FILES = {"app_scope.h", "screen_links.h"}
TOP_FILES = {"app_scope.cpp", "dunap_app.h", "dunap_app.cpp", "main.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The app target's include folders, relative to app/.
INCLUDE_DIRS = (".", "include")


class Unit:
    """One file's place: its layer, its feature and, for a holder, which one."""

    def __init__(self, layer, feature=None, holder=None):
        self.layer, self.feature, self.holder = layer, feature, holder

    def __str__(self):
        where = self.holder or self.feature
        return f"{self.layer}({where})" if where else self.layer


def classify(rel):
    """rel: a path below app/, as 'features/chat/screens/chat_feed.cpp'."""
    parts = rel.split("/")
    stem = Path(rel).stem
    if parts[0] in ("core", "include"):  # include/: the entry point's plain C interface
        return Unit("core")
    if rel in SCOPE_FILES:
        return Unit("scope")
    if rel in TOP_FILES:
        return Unit("shell")
    if parts[0] == "features" and len(parts) >= 4:
        feature, folder = parts[1], parts[2]
        if feature == "shell":
            return Unit("shell", feature)
        if folder in ("data", "services"):
            return Unit("data", feature)
        if folder == "state":
            holder = max((h for h in HOLDER_RANK if stem == h or stem.startswith(h + "_")),
                         key=len, default=None)
            if holder is None:
                raise SystemExit(f"check_layers: {rel}: '{stem}' is not a holder of HOLDER_ORDER"
                                 " (only holders and their parts live in state/)")
            return Unit("holder", feature, holder)
        if folder == "screens":
            return Unit("screen", feature)
    return None


def violation(src, dst):
    if LAYER_RANK[dst.layer] > LAYER_RANK[src.layer]:
        return f"{src.layer} includes {dst.layer}"
    if src.layer == "holder" and dst.layer == "holder" and src.holder != dst.holder:
        if HOLDER_RANK[dst.holder] >= HOLDER_RANK[src.holder]:
            return f"holder {src.holder} includes {dst.holder}, which does not come before it"
    group = lambda unit: SCREEN_GROUPS.get(unit.feature, unit.feature)
    if src.layer == "screen" and dst.layer == "screen" and group(src) != group(dst):
        return f"screens of {src.feature} include screens of {dst.feature}"
    return None


def resolve(app, rel, bracket, name):
    """The file below app/ that `#include` names, as the compiler finds it; None when it is not
    one of the application's own (a Qt or platform header)."""
    places = [(app / rel).parent] if bracket == '"' else []
    places += [app / d for d in INCLUDE_DIRS]
    for place in places:
        path = Path(os.path.normpath(place / name))
        if path.is_file():
            try:
                return path.relative_to(app).as_posix()
            except ValueError:
                return None
    return None


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    app = Path(args[0] if args else Path(__file__).resolve().parent.parent / "app")
    files = sorted(p for p in app.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file())
    units = {}
    for path in files:
        rel = path.relative_to(app).as_posix()
        unit = classify(rel)
        if unit is None:
            raise SystemExit(f"check_layers: {rel}: no layer for this place; see the layers above")
        units[rel] = unit
    if "--list" in argv:
        for rel, unit in units.items():
            print(f"{unit}\t{rel}")
    found = known = 0
    seen_known = set()
    for rel, src in units.items():
        text = (app / rel).read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            target = match and resolve(app, rel, match.group(1), match.group(2))
            if not target or target not in units:
                continue
            dst = units[target]
            why = violation(src, dst)
            if why and (rel, target) in KNOWN:
                known += 1
                seen_known.add((rel, target))
                print(f"app/{rel}:{number}: includes {target}: {why} (known, not yet undone)")
            elif why:
                found += 1
                print(f"app/{rel}:{number}: includes {target}: {why}")
    # A known include that is gone leaves the list, so it cannot come back unnoticed.
    for rel, target in sorted(KNOWN - seen_known):
        if rel in units:
            found += 1
            print(f"app/{rel}: no longer includes {target}: remove it from KNOWN in {Path(__file__).name}")
    if not units:
        print(f"check_layers: no application sources under {app}", file=sys.stderr)
        return 2
    print(f"check_layers: {len(units)} files, {found} includes against the layers"
          f" (and {known} known ones)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

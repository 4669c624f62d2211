#!/usr/bin/env python3
"""Checks that sources compiled in one batch (cmake/DunapUnity.cmake) cannot clash.

A batch includes several sources into one translation unit, so what each keeps to itself
becomes shared: names in an anonymous namespace, `static` functions and variables, constants
and aliases at namespace scope, and macros. Which sources share a batch changes whenever a
source is added or removed, so every such name must be unique across the whole target, not
only within today's batches: then adding a file never breaks another file's compile.

Prints each clash with both places and exits 1 when there is any. A macro a source defines
and undefines again stays its own.

Usage: check_unity_names.py TARGET FILE_WITH_ONE_SOURCE_PATH_PER_LINE [STAMP]
"""
import re
import sys
from pathlib import Path

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)")
UNDEF = re.compile(r"^\s*#\s*undef\s+([A-Za-z_]\w*)")
KEYWORDS = {
    "const", "constexpr", "constinit", "static", "inline", "extern", "volatile", "mutable",
    "unsigned", "signed", "long", "short", "int", "char", "bool", "float", "double", "void",
    "auto", "typename", "template", "operator", "noexcept", "override", "final", "thread_local",
    "decltype", "struct", "class", "enum", "union", "using", "typedef", "namespace",
}
PAIRS = {"(": ")", "[": "]", "{": "}"}


def strip(text):
    """The text without comments, string and character literals (kept as one `""` token) and
    preprocessor lines, line breaks kept so positions stay line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40]) if c in "uULR" else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""')
            i = j + 1
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out)


def tokens(text):
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        yield m.group(0), line


def skip_group(toks, i):
    """Index after the bracket group that starts at toks[i]."""
    close = PAIRS[toks[i][0]]
    opener = toks[i][0]
    depth = 0
    while i < len(toks):
        t = toks[i][0]
        if t == opener:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_angles(toks, i):
    """Index after the template argument list that starts at toks[i] ('<')."""
    depth = 0
    while i < len(toks):
        t = toks[i][0]
        if t in PAIRS:
            i = skip_group(toks, i)
            continue
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif t == ">>":
            depth -= 2
            if depth <= 0:
                return i + 1
        i += 1
    return i


def internal_names(text):
    """(name, line) for each name the file keeps to itself at namespace scope."""
    toks = list(tokens(strip(text)))
    found = []

    def scope(i, internal):
        # Reads declarations until the closing brace of this namespace; returns after it.
        while i < len(toks):
            t = toks[i][0]
            if t == "}":
                return i + 1
            if t == ";":
                i += 1
                continue
            if t == "namespace":
                j = i + 1
                named = False
                while j < len(toks) and toks[j][0] not in ("{", ";", "="):
                    named = named or toks[j][0] not in ("::", "inline")
                    j += 1
                if j < len(toks) and toks[j][0] == "{":
                    i = scope(j + 1, internal or not named)
                else:
                    i = skip_to_semicolon(j)
                continue
            if t == "extern" and i + 2 < len(toks) and toks[i + 1][0] == '""' and toks[i + 2][0] == "{":
                i = scope(i + 3, internal)
                continue
            i = declaration(i, internal)
        return i

    def skip_to_semicolon(i):
        while i < len(toks) and toks[i][0] != ";":
            if toks[i][0] in PAIRS:
                i = skip_group(toks, i)
                continue
            if toks[i][0] == "}":
                return i
            i += 1
        return i + 1

    def declaration(i, internal):
        start = i
        words = []
        name = None
        kind = None  # "type", "alias", "function", "variable"
        seen_paren = False
        seen_assign = False
        is_static = False
        is_const = False
        while i < len(toks):
            t, line = toks[i]
            if t == "template" and i + 1 < len(toks) and toks[i + 1][0] == "<":
                i = skip_angles(toks, i + 1)
                continue
            if t == "[" and i + 1 < len(toks) and toks[i + 1][0] == "[":
                i = skip_group(toks, i)
                continue
            if i == start and re.fullmatch(r"[A-Z][A-Z0-9_]+", t) and i + 1 < len(toks) and toks[i + 1][0] == "(":
                # A macro at namespace scope (Q_DECLARE_METATYPE(...), Q_LOGGING_CATEGORY(...)).
                i = skip_group(toks, i + 1)
                if i < len(toks) and toks[i][0] == ";":
                    i += 1
                return i
            if t in ("static_assert",):
                return skip_to_semicolon(i)
            if t == "static":
                is_static = True
            if t in ("const", "constexpr", "constinit"):
                is_const = True
            if t in ("class", "struct", "union", "enum") and kind is None and not seen_paren:
                # A type defined here: in one translation unit it may be defined once.
                kind = "type"
                j = i + 1
                scoped = t != "enum"
                if t == "enum" and j < len(toks) and toks[j][0] in ("class", "struct"):
                    j += 1
                    scoped = True
                while j < len(toks) and toks[j][0] == "[":
                    j = skip_group(toks, j)
                if j < len(toks) and re.fullmatch(r"[A-Za-z_]\w*", toks[j][0]) and toks[j][0] != "final":
                    if not (j + 1 < len(toks) and toks[j + 1][0] == "::"):
                        name = (toks[j][0], toks[j][1])
                    j += 1
                while j < len(toks) and toks[j][0] not in ("{", ";", "(", "="):
                    j += 1
                if j >= len(toks) or toks[j][0] != "{":
                    # A declaration only (class Foo;) or a variable of an elaborated type.
                    name = None
                    kind = None
                    words.append((t, line))
                    i += 1
                    continue
                end = skip_group(toks, j)
                if name:
                    found.append(name)
                if not scoped:
                    found.extend(enum_names(j + 1, end - 1))
                i = end
                # `struct X {...} value;` also declares a variable.
                if i < len(toks) and re.fullmatch(r"[A-Za-z_]\w*", toks[i][0]) and (internal or is_static):
                    found.append((toks[i][0], toks[i][1]))
                return skip_to_semicolon(i)
            if t == "using":
                if i + 2 < len(toks) and toks[i + 2][0] == "=":
                    found.append((toks[i + 1][0], toks[i + 1][1]))
                return skip_to_semicolon(i)
            if t == "typedef":
                j = skip_to_semicolon(i)
                k = j - 2
                while k > i and not re.fullmatch(r"[A-Za-z_]\w*", toks[k][0]):
                    k -= 1
                if k > i:
                    found.append((toks[k][0], toks[k][1]))
                return j
            if t == "(" and not seen_assign:
                if name is None and words and re.fullmatch(r"[A-Za-z_]\w*", words[-1][0]) and words[-1][0] not in KEYWORDS:
                    qualified = len(words) > 1 and words[-2][0] == "::"
                    name = None if qualified else words[-1]
                    kind = "function"
                    if qualified:
                        name = False
                seen_paren = True
                i = skip_group(toks, i)
                words.append((")", line))
                continue
            if t in ("=", "[", ";", "{") and not seen_paren and name is None:
                if words and re.fullmatch(r"[A-Za-z_]\w*", words[-1][0]) and words[-1][0] not in KEYWORDS:
                    qualified = len(words) > 1 and words[-2][0] == "::"
                    name = False if qualified else words[-1]
                    kind = "variable"
            if t == "=":
                seen_assign = True
            if t == ";":
                break
            if t == "{":
                end = skip_group(toks, i)
                if seen_paren and not seen_assign:
                    i = end  # a function body ends the declaration
                    record(name, kind, internal, is_static, is_const)
                    return i
                i = end
                continue
            if t == "}":
                # The end of the enclosing scope without a semicolon: leave it to the caller.
                record(name, kind, internal, is_static, is_const)
                return i
            words.append((t, line))
            i += 1
        record(name, kind, internal, is_static, is_const)
        return i + 1

    def record(name, kind, internal, is_static, is_const):
        if not name:
            return
        if internal or is_static or (kind == "variable" and is_const):
            found.append(name)

    def enum_names(i, end):
        names = []
        expect = True
        while i < end:
            t = toks[i][0]
            if t in PAIRS:
                i = skip_group(toks, i)
                continue
            if expect and re.fullmatch(r"[A-Za-z_]\w*", t):
                names.append(toks[i])
                expect = False
            elif t == ",":
                expect = True
            i += 1
        return names

    scope(0, False)
    return found


def macros(text):
    defined = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = DEFINE.match(line)
        if m:
            defined.setdefault(m.group(1), number)
        m = UNDEF.match(line)
        if m:
            defined.pop(m.group(1), None)
    return defined


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    target = argv[1]
    sources = [Path(p) for p in Path(argv[2]).read_text().split("\n") if p.strip()]
    owners = {}
    clashes = []
    for src in sources:
        text = src.read_text(encoding="utf-8", errors="replace")
        seen = set()
        places = [(n, l, "name") for n, l in internal_names(text)]
        places += [(n, l, "macro") for n, l in macros(text).items()]
        for name, line, what in places:
            if name in seen:
                continue  # a declaration and its definition, or overloads in one file
            seen.add(name)
            if name in owners:
                clashes.append((what, name, owners[name], (src, line)))
            else:
                owners[name] = (src, line)
    for what, name, (a, la), (b, lb) in clashes:
        print(f"{b}:{lb}: error: the {what} '{name}' is also internal to {a}:{la}; sources of "
              f"'{target}' are compiled in batches (cmake/DunapUnity.cmake), so what one keeps "
              f"to itself must not share a name with another's: rename one", file=sys.stderr)
    if clashes:
        return 1
    if len(argv) > 3:
        Path(argv[3]).write_text(f"{len(sources)} sources, no clashes\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

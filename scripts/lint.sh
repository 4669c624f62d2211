#!/usr/bin/env bash
# Static analysis of our own C++: clang-tidy (a short list of bug-finding checks) and clazy
# (Qt-specific checks, level 1) over every source of app/, platform/ and host/ that the `ci`
# tree compiles. Needs a configured and built `ci` tree (its compile commands and generated
# headers); prints each finding and exits 1 when there is any.
#
#   bash scripts/lint.sh [files...]      (default: the whole tree; DUNAP_JOBS sets the job count,
#                                         DUNAP_LINT_TOOLS="tidy" or "clazy" runs only one)
#   bash scripts/lint.sh --changed       the sources changed since the commit in
#                                         scripts/lint_clean_commit (what the test command runs)
#
# A run over the whole tree that finds nothing, with app/, platform/ and host/ as committed,
# writes the last commit that changed them into scripts/lint_clean_commit: commit it, and
# later runs with --changed start from there. --changed takes every changed source of app/,
# platform/ and host/ (committed or not), and for a changed header the source of the same name
# beside it; a header's other includers wait for the next whole run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
clean_file="$root/scripts/lint_clean_commit"
whole=0
if [[ "${1:-}" == "--changed" ]]; then
  shift
  base=$(grep -v '^#' "$clean_file" 2>/dev/null | head -n1 | tr -d '[:space:]') || base=""
  if [[ -z "$base" ]] || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
    # A shallow clone, say: only what HEAD's own commit changed.
    echo "lint: the last clean commit (${base:-none recorded}) is not in this clone; checking HEAD's own changes"
    base=$(git rev-parse -q --verify HEAD~1) || { echo "lint: no earlier commit to compare with"; exit 0; }
  fi
  changed=()
  while IFS= read -r file; do
    case "$file" in
      *.cpp) [[ -f "$file" ]] && changed+=("$file") ;;
      *.h) [[ -f "${file%.h}.cpp" ]] && changed+=("${file%.h}.cpp") ;;
    esac
  done < <({ git diff --name-only "$base" -- app platform host
             git ls-files --others --exclude-standard -- app platform host; } | sort -u)
  mapfile -t changed < <(printf '%s\n' "${changed[@]}" | sed '/^$/d' | sort -u)
  if ((${#changed[@]} == 0)); then
    echo "lint: no source of app/, platform/ or host/ changed since $(git rev-parse --short "$base")"
    exit 0
  fi
  echo "lint: ${#changed[@]} sources changed since $(git rev-parse --short "$base")"
  set -- "${changed[@]}"
elif (($# == 0)); then
  whole=1
fi
build="${DUNAP_LINT_BUILD:-$root/build/ci}"
jobs=${DUNAP_JOBS:-$(nproc)}
tools="${DUNAP_LINT_TOOLS:-tidy clazy}"
[[ -f "$build/compile_commands.json" ]] || { echo "lint: configure and build the ci tree first ($build)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The ci tree compiles app/ in batches and with GCC's precompiled headers: give every source
# a command of its own (its batch's flags), and the header text instead of GCC's binary.
python3 - "$root" "$build" "$work" "$@" <<'EOF'
import json, os, re, shlex, shutil, sys
root, build, work, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
db = json.load(open(os.path.join(build, "compile_commands.json")))
ours = ("app/", "platform/", "host/")
out, seen = [], set()
def clean(command):
    args = shlex.split(command)
    fixed, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a == "-include" and args[i + 1].endswith(".hxx"):
            # GCC's .gch beside the header would be taken for a clang one.
            copy = os.path.join(work, f"pch{len(os.listdir(work))}.hxx")
            shutil.copy(args[i + 1], copy)
            fixed += ["-include", copy]
            skip = True
            continue
        # GCC's spellings clang does not take (its C++20 has coroutines on by itself).
        if a.startswith("-fsanitize") or a in ("-Winvalid-pch", "-Werror", "-fcoroutines") or a.startswith("-Wno-subobject"):
            continue
        fixed.append(a)
    return fixed
for entry in db:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    batch = re.search(r"/unity/(\w+)_unity_\d+\.cpp$", path)
    if batch:
        # A batch names its sources relative to its target's base folder; the list beside it
        # has their full paths.
        listed = [l.strip() for l in open(os.path.join(os.path.dirname(path), batch.group(1) + "_batched.txt"))]
        for line in open(path):
            m = re.match(r'#include "(.+)"', line)
            if not m:
                continue
            found = [l for l in listed if l.endswith("/" + m.group(1))]
            if len(found) != 1:
                sys.exit(f"lint: cannot tell which source {path} means by {m.group(1)}")
            src = found[0]
            if not os.path.relpath(src, root).startswith(ours):
                continue
            args = clean(entry["command"])
            args = [src if a == entry["file"] or a == path else a for a in args]
            out.append({"directory": entry["directory"], "file": src, "arguments": args})
            seen.add(os.path.relpath(src, root))
    elif rel.startswith(ours) and "/tests/" not in rel and rel.endswith(".cpp"):
        out.append({"directory": entry["directory"], "file": path, "arguments": clean(entry["command"])})
        seen.add(rel)
if wanted:
    keep = {os.path.relpath(os.path.realpath(w), root) for w in wanted}
    out = [e for e in out if os.path.relpath(e["file"], root) in keep]
json.dump(out, open(os.path.join(work, "compile_commands.json"), "w"))
with open(os.path.join(work, "files"), "w") as f:
    for e in out:
        f.write(e["file"] + "\n")
EOF

count=$(wc -l <"$work/files")
if ((count == 0)); then
  echo "lint: none of these files is compiled by the ci tree"
  exit 0
fi
echo "lint: $count files, $jobs jobs"
checks='-*,bugprone-use-after-move,bugprone-dangling-handle,clang-analyzer-core.*,clang-analyzer-cplusplus.*,-clang-analyzer-cplusplus.NewDeleteLeaks'
# strict-iterators is left out: Qt 6 containers erase only by const_iterator, so it flags every
# erase of an element found by find() or begin(); that conversion never detaches.
clazy_checks='level1,no-strict-iterators'
header_filter="^$root/(app|platform|host)/"
lint_one() {
  local file="$1" out
  # A tool that fails without a diagnostic of its own (it could not read the file) is a finding.
  if [[ " $tools " == *" tidy "* ]]; then
    out=$(clang-tidy -p "$work" --quiet --checks="$checks" --header-filter="$header_filter" \
          --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-optimization-argument \
          "$file" 2>/dev/null) || [[ "$out" == *": error:"* ]] || echo "$file:1:1: error: clang-tidy failed"
    grep -E '^/.*: (warning|error):' <<<"$out" || true
  fi
  if [[ " $tools " == *" clazy "* ]]; then
    out=$(clazy-standalone -p "$work" --checks="$clazy_checks" --header-filter="$header_filter" \
          "$file" 2>&1) || [[ "$out" == *": error:"* ]] || echo "$file:1:1: error: clazy failed"
    grep -E '^/.*: (warning|error):' <<<"$out" || true
  fi
}
export -f lint_one
export work checks clazy_checks header_filter tools
start=$(date +%s)
xargs -a "$work/files" -P "$jobs" -I{} bash -c 'lint_one "$@"' _ {} | sort -u >"$work/findings"
echo "lint: $(( $(date +%s) - start )) s"
if [[ -s "$work/findings" ]]; then
  cat "$work/findings"
  echo "lint: $(wc -l <"$work/findings") findings" >&2
  exit 1
fi
echo "lint: clean"
if ((whole)) && [[ -z "$(git status --porcelain -- app platform host)" ]]; then
  # The last commit that changed what was linted holds the same sources as HEAD, and it is the
  # one most likely to stay in the history when a branch is rebased or merged.
  clean=$(git log -1 --format=%H HEAD -- app platform host)
  { echo "# The last commit at which scripts/lint.sh found nothing in the whole tree (its whole run writes it)."
    echo "$clean"; } >"$clean_file"
  echo "lint: the whole tree is clean at $(git rev-parse --short "$clean"): written to scripts/lint_clean_commit"
fi

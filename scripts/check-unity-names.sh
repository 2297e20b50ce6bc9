#!/usr/bin/env bash
# check-unity-names.sh [--write] [DIR]: the checking trees compile the
# library in batches (cmake/library-unity-groups.cmake). Two sources may share
# a batch only when no file-local name (a function, a constant, a variable)
# of one is also a name of the other: the same name would clash, or, with
# other parameters, silently overload and take the other file's calls. This
# builds the library file by file without optimisation in DIR (default
# build/unity-names), reads every object's local and global names, and lists
# each batch whose sources share a name, and each source whose local name is
# also another source's global one (such a source must stay out of every
# batch). With --write it writes the batches again from what it found.
# Needs python3 and the library's configure-time tools (scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
dir=${1:-$root/build/unity-names}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DCMAKE_C_FLAGS_DEBUG=-O0 -DAVM_LIB_UNITY=OFF -DAVM_BUILD_BENCH=OFF -DAVM_BUILD_QT=OFF > /dev/null
fi
layers=$(grep -E '^[a-z]' "$root/libavmcore/layers.txt" | awk '{print $1}')
targets=()
for l in $layers; do
  t=avmcore_${l//\//_}
  if ninja -C "$dir" -t targets all | grep -q "^$t:"; then targets+=("$t"); fi
done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
python3 - "$root" "$dir" "$write" <<'PY'
import collections, glob, os, re, subprocess, sys
root, tree, write = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
lib = os.path.join(root, 'libavmcore')
groups_file = os.path.join(root, 'cmake', 'library-unity-groups.cmake')
# Names a header declares are one entity in every source that includes it.
header_words = set()
for h in glob.glob(lib + '/**/*.h', recursive=True):
    header_words |= set(re.findall(r'\b[A-Za-z_]\w*\b', open(h, errors='ignore').read()))

def name_of(symbol):
    s = symbol.replace('(anonymous namespace)::', '')
    if s.startswith('decltype'):  # a return type written out before the name
        depth = 0
        for i, ch in enumerate(s):
            depth += (ch == '(') - (ch == ')')
            if ch == ')' and depth == 0:
                s = s[i + 1:].lstrip()
                break
    depth, out = 0, ''
    for ch in s:
        if ch == '<': depth += 1
        elif ch == '>': depth -= 1
        elif ch == '(' and depth == 0: break
        if depth == 0 and ch != '>': out += ch
    return out.strip().split(' ')[-1]

local, external = collections.defaultdict(set), collections.defaultdict(set)
objects = sorted(glob.glob(tree + '/libavmcore/CMakeFiles/avmcore_*.dir/**/*.o', recursive=True))
for o in objects:
    src = o.split('.dir/', 1)[1][:-2]
    text = open(os.path.join(lib, src), errors='ignore').read()
    nm = subprocess.run(['nm', '-C', '--defined-only', o], capture_output=True, text=True, check=True).stdout
    for line in nm.splitlines():
        parts = line.split(' ', 2)
        if len(parts) < 3: continue
        kind, symbol = parts[1], parts[2]
        if any(w in symbol for w in ('lambda', 'guard variable', 'TLS ', 'vtable', 'typeinfo')): continue
        n = name_of(symbol)
        if not n or n.startswith(('_', '.', 'std::', '__')) or '::__' in n or 'pstl' in n: continue
        base = n.split('::')[-1]
        if kind in 'tbdr':
            if base in header_words and '::' not in n and \
               not re.search(r'\b' + re.escape(base) + r'\b\s*(\(|=|\[|\{)', text):
                continue  # a header's own
            local[n].add(src)
        elif kind in 'TWBDRVu':
            external[n].add(src)

# Types, aliases and enumerations the sources define (no object names them).
for o in objects:
    src = o.split('.dir/', 1)[1][:-2]
    text = open(os.path.join(lib, src), errors='ignore').read()
    text = re.sub(r'//[^\n]*', '', text)
    for m in re.finditer(r'\b(?:struct|class|union|enum(?:\s+class)?)\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{]*)?\{', text):
        local[m.group(1)].add(src)
    for m in re.finditer(r'\busing\s+([A-Za-z_]\w*)\s*=', text):
        local[m.group(1)].add(src)
    for m in re.finditer(r'\btypedef\b[^;]*?\b([A-Za-z_]\w*)\s*(?:\)\s*\([^;]*)?;', text):
        local[m.group(1)].add(src)

shared = collections.defaultdict(set)   # source -> names another source also has locally
alone = set()                           # sources whose local name is another's global one
for n, srcs in local.items():
    if n in external and external[n] - srcs:
        alone |= srcs
    if len(srcs) > 1:
        for s in srcs: shared[s].add(n)
# Macros, a using-directive for the whole file, or flags of its own: alone.
for s in {o.split('.dir/', 1)[1][:-2] for o in objects}:
    text = open(os.path.join(lib, s), errors='ignore').read()
    if re.search(r'^\s*#\s*define\b', text, re.M) or re.search(r'^using namespace\b', text, re.M):
        alone.add(s)
# Flags of their own; and sources whose functions a test executable defines
# itself in place of the archive's member (a batch would bring them in twice).
for s in ('platform/device_ops.cpp', 'platform/ion_device_model.cpp', 'calibration/solve/calibrate_camera.cpp'):
    alone.add(s)

if write:
    by_layer = collections.defaultdict(list)
    for o in objects:
        s = o.split('.dir/', 1)[1][:-2]
        layer = o.split('CMakeFiles/avmcore_', 1)[1].split('.dir', 1)[0]
        by_layer[layer].append(s)
    lines = ['# The library\'s batches in the checking trees, written by',
             '# scripts/check-unity-names.sh --write: no two sources of a batch share a',
             '# file-local name. A source in no batch (new, or one that must stay',
             '# alone) is compiled by itself.']
    for layer in sorted(by_layer):
        batches = []
        for s in sorted(by_layer[layer]):
            if s in alone: continue
            for b in batches:
                if len(b) < 8 and not any(shared[s] & shared[t] for t in b):
                    b.append(s); break
            else:
                batches.append([s])
        for i, b in enumerate(batches):
            lines.append(f'avm_unity_group({layer}_{i}')
            lines += [f'  {s}' for s in b]
            lines.append(')')
    open(groups_file, 'w').write('\n'.join(lines) + '\n')
    print(f'wrote {groups_file}')

# Check the batches as written.
batch_of = {}
text = open(groups_file).read()
for m in re.finditer(r'avm_unity_group\((\w+)\s+([^)]*)\)', text):
    for s in m.group(2).split():
        batch_of[s] = m.group(1)
bad = 0
members = collections.defaultdict(list)
for s, b in batch_of.items(): members[b].append(s)
for b, srcs in sorted(members.items()):
    for i, s in enumerate(srcs):
        for t in srcs[i + 1:]:
            common = shared[s] & shared[t]
            if common:
                print(f'{b}: {s} and {t} share {", ".join(sorted(common))}'); bad += 1
for s in sorted(alone):
    if s in batch_of:
        print(f'{batch_of[s]}: {s} must stay alone'); bad += 1
print(f'{len(batch_of)} sources in {len(members)} batches, {len(objects) - len(batch_of)} alone: '
      + ('every batch is free of shared names' if not bad else f'{bad} problems'))
sys.exit(1 if bad else 0)
PY

#!/usr/bin/env python3
"""Makes the two benchmark application folders, deterministically, from real
Windows binaries on this machine (Wine's PE DLLs and the MinGW runtime DLLs).

  large/  41 entries: tarnwick_server.dll, 29 more files at the root, and 11
          files in subdirectories (6 directories, 4 of them holding files,
          the deepest three levels down); entry stream 105,886,756 bytes
  small/  15 entries at the root: tarnwick-update.dll and 14 more files;
          entry stream 15,628,698 bytes

Files are taken in sorted-name order; the last entry of each stream is a
truncated (or cyclically repeated) copy so that the stream size is exact.
Entry stream size = sum over entries of 2*(path units + 1) + 8 + size, plus 2.

usage: make_payloads.py MODULE_DLL OUT_DIR   (prints the entry streams' sizes)
"""
import os
import re
import shutil
import sys
from pathlib import Path

WINE_DLLS = Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
MINGW_DLLS = Path("/usr/lib/gcc/x86_64-w64-mingw32/12-win32")

LARGE_STREAM = 105_886_756
SMALL_STREAM = 15_628_698


def wine_candidates():
    """Wine's DLLs of 1 to 8 MB, one per family (d3dx9_24..43 count once),
    in sorted-name order: distinct real binaries, not near-copies."""
    seen, out = set(), []
    for name in sorted(os.listdir(WINE_DLLS)):
        if not name.endswith(".dll"):
            continue
        family = re.sub(r"[\d_]+$", "", name[:-4])
        if family in seen:
            continue
        seen.add(family)
        if 1_000_000 <= (WINE_DLLS / name).stat().st_size <= 8_000_000:
            out.append(WINE_DLLS / name)
    return out


def entry_overhead(rel):
    return 2 * (len(rel.encode("utf-16-le")) // 2 + 1) + 8


def stream_size(entries):
    return sum(entry_overhead(rel) + size for rel, size in entries) + 2


def write_folder(out, module, plan, target):
    """plan: [(relative path with '/', source file)], in stream order after
    the module; the last one is cut or repeated to hit the target size."""
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    shutil.copyfile(module, out / plan[0][0])
    entries = [(plan[0][0], module.stat().st_size)]
    for rel, src in plan[1:-1]:
        entries.append((rel, src.stat().st_size))
    last_rel, last_src = plan[-1]
    fixed = stream_size(entries) + entry_overhead(last_rel)
    need = target - fixed
    if need <= 0:
        raise SystemExit(f"{out}: files before the last one already exceed {target} bytes")
    for rel, src in plan[1:-1]:
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src, out / rel)
    data = last_src.read_bytes()
    content = (data * (need // len(data) + 1))[:need]
    (out / last_rel).parent.mkdir(parents=True, exist_ok=True)
    (out / last_rel).write_bytes(content)
    entries.append((last_rel, need))
    assert stream_size(entries) == target
    return entries


def main():
    module, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    wine = wine_candidates()
    mingw = [MINGW_DLLS / n for n in sorted(os.listdir(MINGW_DLLS)) if n.endswith(".dll")]
    by_name = {p.name: p for p in mingw}

    # large: module, 29 root files, then 11 files in subdirectories.
    root = [(p.name, p) for p in wine[:29]]
    rest = iter(wine[29:])
    sub = []
    for d in ("DLLs", "DLLs", "DLLs"):
        p = next(rest)
        sub.append((f"{d}/{p.name}", p))
    for n in ("libgcc_s_seh-1.dll", "libgomp-1.dll", "libquadmath-0.dll"):
        sub.append((f"lib/runtime/{n}", by_name[n]))
    for _ in range(2):
        p = next(rest)
        sub.append((f"lib/ext/codecs/{p.name}", p))
    for _ in range(3):
        p = next(rest)
        sub.append((f"plugins/{p.name}", p))
    sub.sort(key=lambda e: e[0].replace("/", "\\").encode("utf-16-be"))
    root.sort(key=lambda e: e[0].encode("utf-16-be"))
    large = write_folder(out_dir / "large", module, [("tarnwick_server.dll", module)] + root + sub, LARGE_STREAM)

    # small: module and 14 root files: the MinGW runtime DLLs without the two
    # largest, the first 7 Wine candidates under 1.3 MB, and as the last entry
    # the first candidate that sorts after them and is large enough to be cut.
    files = [p for p in mingw if p.name not in ("libstdc++-6.dll", "libgfortran-5.dll")]
    files += [p for p in wine if p.stat().st_size < 1_300_000][:7]
    files.sort(key=lambda p: p.name.encode("utf-16-be"))
    head = [("tarnwick-update.dll", module)] + [(p.name, p) for p in files]
    used = stream_size([(r, p.stat().st_size) for r, p in head])
    last = next(p for p in wine if p.name.encode("utf-16-be") > files[-1].name.encode("utf-16-be")
                and used + entry_overhead(p.name) + p.stat().st_size >= SMALL_STREAM)
    small = write_folder(out_dir / "small", module, head + [(last.name, last)], SMALL_STREAM)

    for name, entries in (("large", large), ("small", small)):
        dirs = {str(Path(rel).parent) for rel, _ in entries} - {"."}
        print(f"{name}: {len(entries)} entries, stream {stream_size(entries)} bytes, "
              f"{sum(1 for r, _ in entries if '/' in r)} in subdirectories, directories holding files: {sorted(dirs)}")


if __name__ == "__main__":
    main()

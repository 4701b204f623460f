#!/usr/bin/env python3
"""Makes the many-files application folders, deterministically, from Python
3.11's standard library as Debian 12's packages install it on this machine
(/usr/lib/python3.11: libpython3.11-minimal, libpython3.11-stdlib,
libpython3.11-dev, python3.11-venv, python3-distutils, python3-lib2to3).

  files1404/  the module (app.dll) and the library at the root: every
              regular file of the library folder (symbolic links left out:
              the packer refuses them) and its __pycache__, 1,404 files in
              94 folders
  files5000/  the module, the library at the root and copies of it in
              lib2\\, lib3\\, lib4\\, the last copy cut once the folder holds
              5,000 files (in sorted path order)

The .pyc files are made here, not copied: one for every .py name of the
library (a linked module's too, from what the link names) outside its
config-3.11-* folder, as Debian's own compile at install places them, by
Debian's python3.11 (/usr/bin/python3.11, package python3.11-minimal) with
unchecked-hash invalidation, so that the same sources always give the same
bytes (no time stamps inside). Every file's modification time is set to a
fixed value.

usage: make_many_files.py MODULE_DLL OUT_DIR   (prints what it made)
"""
import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

LIBRARY = Path("/usr/lib/python3.11")
PACKAGES = ["libpython3.11-minimal", "libpython3.11-stdlib", "libpython3.11-dev", "python3.11-venv",
            "python3-distutils", "python3-lib2to3", "python3.11-minimal"]
# Debian's own interpreter, whatever else PATH offers under that name.
COMPILER = "/usr/bin/python3.11"
MODULE = "app.dll"
FIXED_TIME = 1_700_000_000
TARGET_5000 = 5000


def package_versions():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", *PACKAGES], capture_output=True,
                         text=True, check=True).stdout
    return dict(line.split(" ", 1) for line in out.strip().splitlines())


def library_files():
    """Relative paths of the library's regular files, no .pyc (made below),
    nothing that a link reaches."""
    files = []
    for folder, dirs, names in os.walk(LIBRARY):
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(folder, d)))
        for name in sorted(names):
            path = Path(folder) / name
            if path.is_symlink() or not path.is_file() or name.endswith(".pyc"):
                continue
            files.append(path.relative_to(LIBRARY))
    return files


def compiled_names():
    """(source path, relative .pyc path) for every .py name outside config-*."""
    out = []
    for folder, dirs, names in os.walk(LIBRARY):
        dirs[:] = sorted(d for d in dirs if not d.startswith("config-") and d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py"):
                source = Path(folder) / name
                rel = source.relative_to(LIBRARY)
                out.append((source, rel.parent / "__pycache__" / f"{name[:-3]}.cpython-311.pyc"))
    return out


def compile_library(cache):
    """The .pyc files, made once by python3.11 into cache (keyed by the
    package versions); returns {relative .pyc path: file}."""
    names = compiled_names()
    stamp = cache / ".made"
    key = repr(sorted(package_versions().items()))
    if not (stamp.exists() and stamp.read_text() == key):
        shutil.rmtree(cache, ignore_errors=True)
        cache.mkdir(parents=True)
        # Debian's python3.11 compiles, as the library is its own.
        script = ("import py_compile, sys\n"
                  "pairs = sys.stdin.read().split('\\0')\n"
                  "for source, target, shown in zip(pairs[0::3], pairs[1::3], pairs[2::3]):\n"
                  "    py_compile.compile(source, cfile=target, dfile=shown, doraise=True,\n"
                  "                       invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n")
        jobs = []
        for source, rel in names:
            (cache / rel).parent.mkdir(parents=True, exist_ok=True)
            jobs += [str(source), str(cache / rel), str(LIBRARY / source.relative_to(LIBRARY))]
        subprocess.run([COMPILER, "-c", script], input="\0".join(jobs), text=True, check=True)
        stamp.write_text(key)
    return {rel: cache / rel for _, rel in names}


def place(out, rel, source):
    target = out / rel
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    os.utime(target, (FIXED_TIME, FIXED_TIME))


def library_plan(cache):
    """Sorted [(relative path, source file)] of one copy of the library."""
    plan = {rel: LIBRARY / rel for rel in library_files()}
    plan.update(compile_library(cache))
    return sorted(plan.items(), key=lambda item: str(item[0]))


def make_folder(out, module, plans):
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    place(out, Path(MODULE), module)
    for prefix, plan in plans:
        for rel, source in plan:
            place(out, Path(prefix) / rel if prefix else rel, source)


def describe(out):
    files = [p for p in out.rglob("*") if p.is_file()]
    folders = [p for p in out.rglob("*") if p.is_dir()]
    digest = hashlib.sha256()
    for p in sorted(files):
        digest.update(str(p.relative_to(out)).encode() + b"\0" + p.read_bytes())
    return len(files), len(folders), sum(p.stat().st_size for p in files), digest.hexdigest()[:16]


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    module, out = Path(sys.argv[1]), Path(sys.argv[2])
    plan = library_plan(out / ".pyc-cache")
    make_folder(out / "files1404", module, [("", plan)])
    plans, count, copy = [], 1, 1
    while count < TARGET_5000:
        take = plan[:TARGET_5000 - count]
        plans.append(("" if copy == 1 else f"lib{copy}", take))
        count += len(take)
        copy += 1
    make_folder(out / "files5000", module, plans)
    for name, version in sorted(package_versions().items()):
        print(f"package {name} {version}")
    for name in ("files1404", "files5000"):
        files, folders, size, digest = describe(out / name)
        print(f"{name}: {files} files in {folders} folders, {size} bytes, content digest {digest}")


if __name__ == "__main__":
    main()

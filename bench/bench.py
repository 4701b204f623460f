#!/usr/bin/env python3
"""End to end against the codec's limit, the packer against the zstd tool,
and the encoder's trade-off table: the suite's "e2e" entry (bench/run e2e).
See bench/E2E_VS_CODEC.md for what is measured and how; the run writes that
page and e2e_vs_codec.png under build/bench/pages (bench/report.py).

Environment:
  BENCH_RUNS=N        counted runs per comparison (default 5; at least 5)
  BENCH_PACK_LARGE=1  also compare packing on the large stream (about
                      6 minutes per run pair more)
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from helpers import (BENCH, BIN, CACHE, OUT, PACK, PAYLOADS, RUNS, RUNTIME, SCRATCH, TEMP, WARMUP,  # noqa: E402
                     alternate,
                     build_programs, drive, frame_of_blob, launcher_run, log, machine_info, payloads_and_scratch, run, sha256_file,
                     stats, timed, win, wine_start, wine_stop, zstd_exe_to_file, zstd_exe_to_nul)

THREADS = 2  # the machine's cores; the packer's default is one worker per CPU

# Level and window cells of the trade-off table, per payload. The first cell
# is the packer's current default (level 19, window fitted to the stream).
CELLS = {
    "large": [(19, 27), (19, 25), (19, 24), (19, 23), (15, 27), (3, 27)],
    "small": [(19, 24), (19, 23), (19, 22), (15, 24), (3, 24)],
}


# The packer's own rule (tools/pack/frame/window_log.cpp): the smallest window that
# holds the stream, at most 2^25.
PACK_WINDOW_LOG = 25


def fitted_window_log(size):
    log2 = 10
    while log2 < PACK_WINDOW_LOG and (1 << log2) < size:
        log2 += 1
    return log2



def blob_from_frame(frame):
    body = b"VYX" + frame
    body += b"\0" * (-len(body) % 8)
    return body + struct.pack("<Q", len(body))



def zstd_compress_cmd(level, wlog):
    # Same settings as the packer: level, worker count, window log, a
    # content checksum, no content size; input from a file given as stdin so
    # that, as in the packer, no source size is pledged.
    return ["zstd", "-q", f"-{level}", f"-T{THREADS}", "--check", "--no-content-size",
            f"--zstd=wlog={wlog}", "-c"]


def main():
    t0 = time.perf_counter()
    results = {"machine": None, "payloads": {}, "packing": {}, "tradeoff": {}, "native": {}}
    log("== building bench programs")
    build_programs()
    results["machine"] = machine_info()
    payload_root = payloads_and_scratch(OUT / "exe", OUT / "streams")

    # ---- packing (5) and the default blobs ---------------------------------
    blobs, frames, streams = {}, {}, {}
    for name, (folder, module, _, _, stream_size) in PAYLOADS.items():
        src = payload_root / folder
        wlog = fitted_window_log(stream_size)
        blob = OUT / f"{name}.blob"
        stream = OUT / "streams" / f"{name}.bin"
        compare = name == "small" or os.environ.get("BENCH_PACK_LARGE") == "1"
        # One frame, as the zstd tool makes it (frames.py measures the frames).
        pack_cmd = [str(PACK), "blob", str(src), "--module", module, "--single-frame", "-o", str(blob)]
        if compare:
            log(f"== packing {name}: tarnwick-pack blob vs zstd -19 -T{THREADS} (window log {wlog})")
            # The entry stream for zstd: decoded from a first packer run.
            run(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            frame = frame_of_blob(blob)
            with open(stream, "wb") as f:
                run(["zstd", "-d", "-q", "-c"], input=frame, stdout=f)
            zst = SCRATCH / f"{name}.host.zst"
            def pack_packer():
                return timed(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            def pack_zstd():
                with open(stream, "rb") as fin, open(zst, "wb") as fout:
                    return timed(zstd_compress_cmd(19, wlog), stdin=fin, stdout=fout)
            r = alternate({"tarnwick-pack": pack_packer, "zstd": pack_zstd})
            frame = frame_of_blob(blob)
            zframe = zst.read_bytes()
            results["packing"][name] = {
                "packer": stats([m["s"] for m in r["tarnwick-pack"]]),
                "zstd": stats([m["s"] for m in r["zstd"]]),
                "packer_frame": len(frame), "zstd_frame": len(zframe), "identical": frame == zframe,
                "wlog": wlog, "stream": stream_size}
            zst.unlink()
        else:
            key = hashlib.sha256((sha256_file(PACK) + "".join(
                sha256_file(p) for p in sorted(src.rglob("*")) if p.is_file())).encode()).hexdigest()[:16]
            cached = CACHE / f"{name}-{key}.blob"
            if cached.exists():
                log(f"== packing {name}: reusing {cached.name}")
                shutil.copyfile(cached, blob)
                pack_s = json.loads((CACHE / f"{name}-{key}.json").read_text())["s"]
            else:
                log(f"== packing {name} (one run, not compared)")
                pack_s = timed(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)["s"]
                shutil.copyfile(blob, cached)
                (CACHE / f"{name}-{key}.json").write_text(json.dumps({"s": pack_s}))
            frame = frame_of_blob(blob)
            if not stream.exists() or stream.stat().st_size != stream_size:
                with open(stream, "wb") as f:
                    run(["zstd", "-d", "-q", "-c"], input=frame, stdout=f)
            results["packing"][name] = {"packer_single_s": pack_s, "packer_frame": len(frame),
                                        "wlog": wlog, "stream": stream_size}
        assert stream.stat().st_size == stream_size
        blobs[name], streams[name] = blob, stream
        frames[name] = SCRATCH / f"{name}.zst"
        frames[name].write_bytes(frame)

    exes = {}
    for name, (_, _, program, subsystem, _) in PAYLOADS.items():
        exes[name] = OUT / "exe" / f"{program}.exe"
        run([str(PACK), "exe", "--blob", str(blobs[name]), "--name", program, subsystem, "-o", str(exes[name]),
             "--runtime", str(RUNTIME)], stdout=subprocess.DEVNULL)

    log("== starting wineserver (own prefix in build/bench)")
    wine_start()
    try:
        # ---- end to end (1), codec limit (2), start latency (3) ------------
        for name in PAYLOADS:
            log(f"== {name}: launcher vs zstd.exe (to file, to NUL), {WARMUP}+{RUNS} rounds")
            r = alternate({
                "launcher": lambda: launcher_run(exes[name]),
                "zstd_file": lambda: zstd_exe_to_file(frames[name]),
                "zstd_nul": lambda: zstd_exe_to_nul(frames[name]),
                "empty": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle"),
            })
            # zstd.exe decodes the very same frame to the very same bytes.
            target = TEMP / "check.bin"
            drive(f"{win(BIN / 'zstd.exe')} -q -d -f {win(frames[name])} -o {win(target)}")
            assert sha256_file(target) == sha256_file(streams[name])
            target.unlink()
            # ---- peak working set (4): separate runs, sampled ------------------
            log(f"== {name}: peak working set (sampled runs)")
            mem = alternate({
                "launcher": lambda: launcher_run(exes[name], sample=True),
                "zstd_file": lambda: drive(
                    f"{win(BIN / 'zstd.exe')} -q -d -f --no-sparse {win(frames[name])} -o {win(SCRATCH / 'm.bin')}",
                    sample=True),
                "idle": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle 300", sample=True),
            }, runs=3, warmup=0)
            (SCRATCH / "m.bin").unlink(missing_ok=True)
            results["payloads"][name] = {
                "e2e": stats([m["s"] for m in r["launcher"]]),
                "latency": stats([m["latency"] for m in r["launcher"]]),
                "zstd_file": stats([m["s"] for m in r["zstd_file"]]),
                "zstd_nul": stats([m["s"] for m in r["zstd_nul"]]),
                "empty": stats([m["s"] for m in r["empty"]]),
                "parent_peak": stats([m["peak"] for m in mem["launcher"]]),
                "child_peak": stats([m["child_peak"] for m in mem["launcher"]]),
                "zstd_peak": stats([m["peak"] for m in mem["zstd_file"]]),
                "idle_peak": stats([m["peak"] for m in mem["idle"]]),
                "frame": frames[name].stat().st_size,
                "wlog": fitted_window_log(PAYLOADS[name][4]),
            }

        # ---- trade-off: level and window ------------------------------------
        for name, cells in CELLS.items():
            log(f"== {name}: level/window trade-off ({len(cells)} cells)")
            cell_exes, rows = {}, {}
            program, subsystem = PAYLOADS[name][2], PAYLOADS[name][3]
            for level, wlog in cells:
                label = f"L{level} w{wlog}"
                default = (level, wlog) == (19, fitted_window_log(PAYLOADS[name][4]))
                fpath = CACHE / f"{name}-{sha256_file(streams[name])[:12]}-L{level}-w{wlog}-check.zst"
                tpath = fpath.with_suffix(".json")
                if default:
                    fpath.write_bytes(frames[name].read_bytes())
                    pack_s = None
                elif fpath.exists() and tpath.exists():
                    pack_s = json.loads(tpath.read_text())["s"]
                else:
                    log(f"   compressing {label}")
                    with open(streams[name], "rb") as fin, open(fpath, "wb") as fout:
                        pack_s = timed(zstd_compress_cmd(level, wlog), stdin=fin, stdout=fout)["s"]
                    tpath.write_text(json.dumps({"s": pack_s}))
                frame = fpath.read_bytes()
                # Frame header descriptor: only the content checksum flag.
                assert frame[4] == 0x04 and frame[5] == ((wlog - 10) << 3), f"{label}: unexpected frame header"
                cblob = SCRATCH / f"cell-{name}-{label.replace(' ', '')}.blob"
                cblob.write_bytes(blob_from_frame(frame))
                exe = OUT / "exe" / f"cell-{name}-L{level}-w{wlog}.exe"
                run([str(PACK), "exe", "--blob", str(cblob), "--name", program, subsystem, "-o", str(exe),
                     "--runtime", str(RUNTIME)], stdout=subprocess.DEVNULL)
                cell_exes[label] = exe
                rows[label] = {"level": level, "wlog": wlog, "frame": len(frame), "pack_single_s": pack_s,
                               "default": default}
            r = alternate({label: (lambda e=exe: launcher_run(e)) for label, exe in cell_exes.items()})
            mem = alternate({label: (lambda e=exe: launcher_run(e, sample=True)) for label, exe in cell_exes.items()},
                            runs=2, warmup=0)
            for label in rows:
                rows[label]["e2e"] = stats([m["s"] for m in r[label]])
                rows[label]["parent_peak"] = stats([m["peak"] for m in mem[label]])
            results["tradeoff"][name] = rows
    finally:
        wine_stop()

    # ---- native Linux context (6) ---------------------------------------------
    for name, (folder, _, _, _, stream_size) in PAYLOADS.items():
        log(f"== {name}: native tar+zstd extraction vs zstd -d")
        wlog = fitted_window_log(stream_size)
        src = payload_root / folder
        archive = CACHE / f"{name}-{sha256_file(streams[name])[:12]}.tar.zst"
        if not archive.exists():
            tar = run(["tar", "-C", str(src), "--sort=name", "-cf", "-", "."], capture_output=True).stdout
            with open(archive, "wb") as fout:
                run(zstd_compress_cmd(19, wlog), input=tar, stdout=fout)
        dest = SCRATCH / "native"

        def tar_x():
            if dest.exists():
                shutil.rmtree(dest)
            dest.mkdir()
            res = timed(["tar", "--zstd", "-xf", str(archive), "-C", str(dest)])
            shutil.rmtree(dest)
            return res

        def zstd_file():
            res = timed(["zstd", "-q", "-d", "-f", str(frames[name]), "-o", str(SCRATCH / "native.bin")])
            (SCRATCH / "native.bin").unlink()
            return res

        r = alternate({"tar": tar_x, "zstd_file": zstd_file,
                       "zstd_null": lambda: timed(["zstd", "-q", "-d", "-f", str(frames[name]), "-o", "/dev/null"])})
        results["native"][name] = {k: stats([m["s"] for m in v]) for k, v in r.items()}
        results["native"][name]["archive"] = archive.stat().st_size

    results["machine"]["load_end"] = os.getloadavg()[0]
    results["machine"]["bench_s"] = time.perf_counter() - t0
    (OUT / "results.json").write_text(json.dumps(results, indent=1))
    run([sys.executable, str(BENCH / "report.py"), str(OUT / "results.json")])
    log(f"== done in {results['machine']['bench_s']:.0f} s")


if __name__ == "__main__":
    main()

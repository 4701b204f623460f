#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/:
blobs and launchers made by the packer in every layout (one frame with and
without its checksum, frames of several sizes, launchers of both kinds with
and without a run base and kept mode, made from the hand-written stub of the
host tests), and the damaged payloads of the host tests' tables. Each target
gets them in the form it reads (the whole file, the frames, the entry
stream, ...). The launcher's targets get the blobs too, and the cases of
the tests' tables for the entry path rules, the command-line splitting, the
kept record, the templates and the hand-off values. Inputs named seed-* are replaced; inputs that the fuzzer found
(regression-*) and those a campaign merged in stay.

  fuzz/make_seeds.py [--pack build/host/tools/pack/tarnwick-pack]

The packer gives the same bytes on every run, so the seeds do too."""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT / "fuzz" / "corpus"
sys.path.insert(0, str(ROOT / "tests" / "common"))
sys.path.insert(0, str(ROOT / "tests" / "host"))

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--pack", default=str(ROOT / "build/host/tools/pack/tarnwick-pack"))
args = parser.parse_args()
os.environ["TARNWICK_PACK"] = args.pack

import foreign_blob_test  # noqa: E402  (its table of broken blobs)
from fake_stub import fake_stub  # noqa: E402
from icon_maker import icon_file  # noqa: E402
from picture_maker import CHANNELS, DEPTHS, bmp_file, png_file  # noqa: E402
from pack_test_support import entry_stream, make_tree, run_pack, zstd_compress  # noqa: E402
from payload_format import blob_from_frame, damaged_blobs, split_multi_frame_blob  # noqa: E402
from pack_check_cases import cases as check_cases  # noqa: E402
from pe_layout import RT_VERSION  # noqa: E402
from pe_maker import icon_resources, module_dll, program_exe, version_resource  # noqa: E402

MANIFEST = b'<assembly manifestVersion="1.0"><assemblyIdentity name="Mini" version="1.0.0.0"/></assembly>\n'
APP = {
    "m.dll": module_dll() + bytes(range(256)) * 4,  # the module 'exe' takes
    "a.txt": b"",
    "b.txt": b"line of text\r\n" * 60,
    "lib/one/two/deep.bin": bytes((i * 37) % 251 for i in range(700)),
    "lib/x.pyd": b"x" * 300,
}


def png_header_image(size):
    """An icon image as the packer measures it: a PNG's signature and IHDR."""
    ihdr = struct.pack(">II", size, size) + bytes([8, 6, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + b"\0\0\0\0"


def small_icon(sizes=(16, 24, 32, 48, 64, 128, 256), bits=32, dib=False):
    """An .ico of header-only images: what the packer reads of an icon."""
    images = []
    for size in sizes:
        if dib:
            images.append(struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0))
        else:
            images.append(png_header_image(size))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


class Seeds:
    def __init__(self):
        self.by_target = {}

    def add(self, target, name, data):
        names = self.by_target.setdefault(target, {})
        assert name not in names, (target, name)
        names[name] = data

    def write(self):
        for target, seeds in sorted(self.by_target.items()):
            folder = CORPUS / target
            folder.mkdir(parents=True, exist_ok=True)
            for old in folder.glob("seed-*"):
                old.unlink()
            unique = {}
            for name, data in seeds.items():
                unique.setdefault(hashlib.sha1(data).digest(), (name, data))
            for name, data in unique.values():
                (folder / f"seed-{name}").write_bytes(data)
            print(f"{target}: {len(unique)} seeds, {sum(len(d) for _, d in unique.values())} bytes")


def frames_of(blob):
    """The bytes between the magic and the trailer (padding included)."""
    return blob[3:-8]


def pack_everything(tmp, seeds):
    """Blobs and launchers made by the packer: (name, blob) of the blobs."""
    app, runtime = tmp / "app", tmp / "runtime"
    make_tree(app, APP)
    make_tree(runtime, {"launcher-gui.stub": fake_stub("gui"), "launcher-console.stub": fake_stub("console"),
                        "tarnwick.ico": small_icon(), "app.manifest": MANIFEST})
    blobs = []
    layouts = [("single", ["--single-frame"]), ("single-no-checksum", ["--no-checksum"]),
               ("frames-512", ["--frame-size", "512"]), ("frames-1500", ["--frame-size", "1500"]),
               ("frames-1", ["--frame-size", "1"])]
    for name, options in layouts:
        out = tmp / f"{name}.blob"
        app_dir = app
        if name == "frames-1":  # one byte a frame: a small folder keeps it small
            app_dir = tmp / "tiny"
            make_tree(app_dir, {"m.dll": b"MZ", "t\u00e9.txt": b"abc"})
        run_pack("blob", app_dir, "--module", "m.dll", "-o", out, "--level", "3", *options, check_exit=0)
        blobs.append((name, out.read_bytes()))
    launchers = [("console", ["--console"]), ("gui-frames", ["--gui", "--frame-size", "1500"]),
                 ("console-run-base", ["--console", "--run-base", "{CACHE_DIR}\\runs\\{VERSION}"]),
                 ("gui-keep", ["--gui", "--keep", "--keep-check-content", "--no-checksum"])]
    for name, options in launchers:
        out = tmp / f"{name}.exe"
        run_pack("exe", app, "--module", "m.dll", "--name", "seed", "-o", out, "--runtime", runtime,
                 "--level", "3", *options, check_exit=0)
        seeds.add("pack_payload_file", f"launcher-{name}", out.read_bytes())
    # A launcher that starts a program of the folder.
    make_tree(tmp / "with-program", {**APP, "bin/tool.exe": program_exe()})
    out = tmp / "run.exe"
    run_pack("exe", tmp / "with-program", "--run", "bin/tool.exe", "--run-arg", "{APP_DIR}\\b.txt", "--name", "seed",
             "--console", "-o", out, "--runtime", runtime, "--level", "3", check_exit=0)
    seeds.add("pack_payload_file", "launcher-run", out.read_bytes())
    # A foreign blob carried as it is.
    out = tmp / "carried.exe"
    run_pack("exe", "--blob", tmp / "single.blob", "--name", "seed", "--console", "-o", out, "--runtime", runtime,
             check_exit=0)
    seeds.add("pack_payload_file", "launcher-carried-blob", out.read_bytes())
    return blobs


def damaged(blobs):
    """(name, blob) of the host tests' damage tables: foreign blobs broken
    every way 'verify' refuses, every kind of damage of a multi-frame blob,
    and blobs with paths that 'exe --blob' refuses."""
    cases = [("foreign-good", foreign_blob_test.GOOD)]
    cases += [(f"foreign-{fault}", blob) for fault, blob, _ in foreign_blob_test.BROKEN]
    multi = dict(blobs)["frames-512"]
    cases += [("multi-" + name.replace(" ", "-"), blob) for name, blob in damaged_blobs(multi)]

    def frame(entries, checksum_wrong=False):
        data = zstd_compress(entry_stream(entries), "--check")
        return data[:-4] + bytes(b ^ 0xFF for b in data[-4:]) if checksum_wrong else data

    escaping = [("m.dll", b"MZ"), ("..\\..\\outside.txt", b"x"), ("after", b"a" * 500)]
    cases += [("escaping-path", blob_from_frame(frame(escaping))),
              ("escaping-path-checksum-wrong", blob_from_frame(frame(escaping, checksum_wrong=True))),
              ("stream-name", blob_from_frame(frame([("m.dll", b"MZ"), ("x.txt:stream", b"x")]))),
              ("device-name", blob_from_frame(frame([("m.dll", b"MZ"), ("sub\\CON", b"x")]))),
              ("path-1024-units", blob_from_frame(frame([("m.dll", b"MZ"), ("p" * 1024, b"x")]))),
              ("cut-short", blob_from_frame(frame(escaping)[:12]))]
    return cases


def entry_streams():
    """(name, stream) of entry streams, sound and broken."""
    stream = entry_stream(foreign_blob_test.ENTRIES[:1] + [("lib\\dup.txt", b"first"), ("empty", b"")])
    return [
        ("sound", stream),
        ("no-terminator", entry_stream([("m.dll", b"MZ")], terminator=False)),
        ("size-beyond", entry_stream([("m.dll", b"")])[:-10] + struct.pack("<Q", 100) + b"short\0\0"),
        ("inside-size-field", "m.dll".encode("utf-16-le") + b"\0\0\x05\0\0"),
        ("inside-path", "m.d".encode("utf-16-le")),
        ("path-1023-units", entry_stream([("p" * 1023, b"x")])),
        ("path-1024-units", entry_stream([("p" * 1024, b"x")])),
        ("empty", b""),
        ("terminator-only", b"\0\0"),
        ("after-terminator", entry_stream([("a", b"1")]) + b"junk"),
        ("non-bmp", entry_stream([("\U0001d11e\\\u00e9", b"note")])),
    ]


def round_trip_description(options, frame_size, module, files):
    """The pack_round_trip target's description of a folder (see its source):
    every name given as raw bytes."""
    out = bytes([options]) + struct.pack("<H", frame_size - 1) + bytes([module])
    for path, content in files:
        parts = path.split("/")
        out += bytes([len(parts) - 1])
        for part in parts:
            raw = part.encode("utf-8", "surrogateescape")
            assert 1 <= len(raw) <= 15
            out += bytes([0xF0, len(raw) - 1]) + raw
        if content is None:
            out += b"\0"
        elif isinstance(content, tuple):  # (byte, count): the byte count * 16 times
            out += b"\2" + bytes([content[0]]) + struct.pack("<H", content[1])
        else:
            out += b"\1" + struct.pack("<H", len(content)) + content
    return out


def round_trips():
    plain = [("m.dll", b"MZ module"), ("a.txt", None), ("lib/one/deep.bin", (7, 40)),
             ("lib/x.pyd", b"x" * 100), ("z/y/x/w.txt", b"four levels")]
    return [
        ("single", round_trip_description(0x04, 1, 0, plain)),
        ("single-no-checksum", round_trip_description(0x01, 1, 0, plain)),
        ("frames-64-threads", round_trip_description(0x12, 64, 0, plain)),
        ("frames-1", round_trip_description(0x03, 1, 0, [("m.dll", b"MZ"), ("b", b"bc")])),
        ("large-content", round_trip_description(0x0E, 4096, 0, [("m.dll", (0, 4095)), ("n.bin", (1, 100))])),
        ("module-missing", round_trip_description(0x20, 1, 0, plain)),
        ("device-name", round_trip_description(0x00, 1, 0, plain + [("lib/CON", b"x")])),
        ("case-collision", round_trip_description(0x00, 1, 0, plain + [("LIB/x.pyd", b"y")])),
        ("not-utf-8", round_trip_description(0x00, 1, 0, plain + [("\udcff.bin", b"z")])),
        ("non-ascii", round_trip_description(0x00, 1, 0, [("m.dll", b"M"), ("\u00e9t\u00e9/\U0001d11e", b"n")])),
    ]


def run_base_templates():
    """Templates refused and accepted ('exe --run-base'), as in the run-base
    suite's table."""
    return [
        "{TEMP}\\{NOPE}", "{}", "{TEMP}\\{RANDOM}", "{CACHE_DIR}\\{pid}", "runs\\{VERSION}", "{PROGRAM}\\runs",
        "{CACHE_DIR}\\{temp}", "C:\\runs\\{PROGRAM_BASE}", "C:runs", "{TEMP", "{TE{MP}", "C:\\runs}",
        "C:\\" + "x" * 1021, "{CACHE_DIR}\\caf\u00e9\\runs", "{PROGRAM_DIR}\\runs\\{VERSION}", "C:\\runs",
        "\\\\server\\share\\runs", "{temp}", "{TEMP}", "{HOME}\\{FILE_VERSION}-{product_version}",
        "{PROGRAM_BASE}", "D:\\a\tb", "{VERSION}\\x", "{TIME_US}",
    ]


def icons():
    return [
        ("png-headers", small_icon()),
        ("dib-headers", small_icon(dib=True)),
        ("lacks-24", small_icon(sizes=(16, 32, 48, 64, 128, 256))),
        ("eight-bit", small_icon(bits=8, dib=True)),
        ("garbage", b"\0\0\1\0\1\0" + b"\xff" * 10),
        ("dib-16-pixels", icon_file([16])[0]),
        ("truncated", small_icon()[:50]),
    ]


def splash_images():
    """Small PNGs of every colour type and depth, plain and interlaced, with
    a palette or a transparency key where the type has one; BMPs of each
    bit count and of both row orders."""
    import random
    rng = random.Random(5)
    images = []
    for colour, depths in DEPTHS.items():
        for depth in depths:
            samples = [[tuple(rng.randrange(1 << depth) for _ in range(CHANNELS[colour])) for _ in range(7)]
                       for _ in range(5)]
            palette = trns = None
            if colour == 3:
                palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(1 << depth)]
                trns = bytes(rng.randrange(256) for _ in range(len(palette) // 2 + 1))
            elif colour in (0, 2):
                trns = struct.pack(f">{CHANNELS[colour]}H", *samples[2][3])
            for interlace in (False, True):
                images.append((f"png-{colour}-{depth}{'-interlaced' if interlace else ''}",
                               png_file(samples, colour, depth, interlace, palette=palette, trns=trns)))
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(16)]
    indices = [[rng.randrange(16) for _ in range(9)] for _ in range(4)]
    images.append(("bmp-4", bmp_file(indices, 4, palette=palette, colours_used=16)))
    images.append(("bmp-8-top-down", bmp_file(indices, 8, top_down=True, palette=palette, colours_used=16)))
    images.append(("bmp-24", bmp_file([[palette[i] for i in row] for row in indices], 24)))
    images.append(("bmp-32", bmp_file([[palette[i] + (0,) for i in row] for row in indices], 32)))
    return images


def pe_files():
    """The PE files of the check table, and a program with an icon and a version block."""
    files = {}
    for number, (_, folder, _, _, _) in enumerate(check_cases()):
        for path, data in folder.items():
            files.setdefault(data, f"case{number:02d}-{path.replace('/', '-')}")
    resources = icon_resources(small_icon((16, 32)))
    resources[RT_VERSION] = {1: version_resource({"CompanyName": "Seed", "FileDescription": "A seed"})}
    files[program_exe(imports=["KERNEL32.dll"], resources=resources)] = "program-with-looks"
    return [(name, data) for data, name in files.items()]


def start_commands():
    """Start command records: a program alone, with arguments, a module start, one without its end."""
    def record(*strings):
        return "".join(s + "\0" for s in strings).encode("utf-16-le") + b"\0\0"

    return [("program", record("bin\\tool.exe")),
            ("program-and-arguments", record("python\\python.exe", "{APP_DIR}\\app\\main.py", "-u")),
            ("module", b"\0\0"),
            ("no-end", ("x" * 8192).encode("utf-16-le"))]


def cpp_u16_literals(text):
    """(text, accepted) of the {u"...", true|false} cases in a C++ table."""
    import re
    cases = []
    for body, accepted in re.findall(r'\{u"((?:[^"\\]|\\.)*)", (true|false)\}', text):
        out, i = "", 0
        while i < len(body):
            if body[i] != "\\":
                out += body[i]
                i += 1
                continue
            kind = body[i + 1]
            if kind in "uU":
                digits = 4 if kind == "u" else 8
                out += chr(int(body[i + 2:i + 2 + digits], 16))
                i += 2 + digits
            elif kind == "x":
                out += chr(int(body[i + 2:i + 4], 16))
                i += 4
            else:
                out += {"t": "\t", "n": "\n"}.get(kind, kind)
                i += 2
        cases.append((out, accepted == "true"))
    return cases


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def entry_paths():
    """The entry path rules target's input: a flag (terminated) and the units."""
    table = cpp_u16_literals((ROOT / "tests/common/entry_path_cases.h").read_text())
    paths = [path for path, _ in table]
    paths += ["\ud834x", "x\udc00", "d\\" + "x" * 1023, "x" * 1023, "x" * 1024, " CON .x", "COM\u00b2"]
    seeds = [(f"{number:02d}", b"\1" + utf16(path)) for number, path in enumerate(paths)]
    seeds.append(("unterminated-1024", b"\0" + utf16("y" * 1024)))
    return seeds


def command_lines():
    """The unit tests' command lines in the splitting target's units."""
    table = (ROOT / "tests/target/unit/command_line_split_test.cpp").read_text()
    start = table.index("const lines[] = {")
    lines = [line for line, _ in cpp_u16_literals(table[start:table.index("};", start)].replace('L"', '{u"').replace('",', '", true},'))]
    steering = {" ": 0, "\t": 1, '"': 2, "\\": 3, "a": 4, "b": 5, "\n": 6, "\u00e9": 10, "\v": 11}
    seeds = []
    for number, line in enumerate(lines):
        out = b""
        for c in line:
            out += bytes([steering[c]]) if c in steering else b"\xc0" + utf16(c)
        seeds.append((f"{number:02d}", out))
    return seeds


def kept_record(folder, files, flags=0, name=None, tail=b"", program=0x0123456789ABCDEF, version=0x0001000200030004):
    """A completion record (run_directory/kept_record.h) for the kept record
    target: the folder's choice, then the record."""
    name = "NAME_0123456789abcdef" if name is None else name
    out = (b"TWKEPT3\0" + struct.pack("<IIQQI", len(files), flags, program, version, len(utf16(name)) // 2) +
           utf16(name))
    for path, size, time, digest in files:
        out += struct.pack("<QQQI", size, time, digest, len(utf16(path)) // 2) + utf16(path)
    return bytes([folder]) + out + tail


def kept_records():
    files = [("m.dll", 514, 133497552004203170, 0), ("lib\\one\\deep.bin", 700, 133497552004203171, 0),
             ("a.txt", 0, 1, 0)]
    hashed = [(path, size, time, 0xCBF29CE484222325 + size) for path, size, time, _ in files]
    return [
        ("sound", kept_record(0, files)),
        ("with-hashes", kept_record(0, hashed, flags=2)),
        ("other-case-name", kept_record(1, files)),
        ("no-files", kept_record(0, [])),
        ("other-folder", kept_record(2, files)),
        ("twice-by-case", kept_record(0, files + [("M.DLL", 1, 1, 0)])),
        ("escaping-path", kept_record(0, files + [("..\\x", 1, 1, 0)])),
        ("device-name", kept_record(0, [("lib\\CON", 1, 1, 0)])),
        ("zero-inside-path", kept_record(0, [("a\0b", 1, 1, 0)])),
        ("zero-inside-name", kept_record(2, files, name="x\0y")),
        ("bytes-after", kept_record(0, files, tail=b"x")),
        ("cut-short", kept_record(0, files)[:60]),
        ("header-cut-short", kept_record(0, files)[:30]),
        ("non-ascii", kept_record(3, [("\u00e9t\u00e9\\\U0001d11e", 4, 4, 0)], name="\u00c9T\u00c9")),
        ("path-1023-units", kept_record(0, [("p" * 1023, 1, 1, 0)])),
        ("path-1024-units", kept_record(0, [("p" * 1024, 1, 1, 0)])),
    ]


def template_bytes(capacity, template):
    """The path template target's input: the output's room, the units."""
    out = bytes([capacity])
    for c in template:
        out += c.encode() if ord(c) < 0xF0 and ord(c) != 0 else b"\xf0" + struct.pack("<H", ord(c))
    return out


def templates():
    extra = ["{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", "{TIME}", "{PROGRAM}", "{PROGRAM_DIR}\\x",
             "{HOME}\\{CACHE_DIR}", "{RANDOM}{RANDOM}", "\u00e9\u00e9"]
    seeds = []
    for number, template in enumerate(run_base_templates() + extra):
        seeds.append((f"{number:02d}", template_bytes(0xFF, template)))
        seeds.append((f"{number:02d}-room-16", template_bytes(15, template)))
    return seeds


def handoff(values, unset=()):
    """The hand-off target's input: which variables are set, each value."""
    flags = sum(1 << i for i in range(5) if i not in unset)
    out = bytes([flags])
    for value in values:
        for c in value:
            out += c.encode() if ord(c) < 0xF0 else b"\xf0" + struct.pack("<H", ord(c))
        out += b"\0"
    return out


def handoffs():
    sound = ["4242", "042031", "IQHFT9HQGrI", "133497552004203170", "1234"]
    return [
        ("sound", handoff(sound)),
        ("none", handoff([""] * 5, unset=range(5))),
        ("parent-alone", handoff(sound, unset=(1, 2, 3, 4))),
        ("signed", handoff(["+12", "042031", "IQHFT9HQGrI", "1", "-1"])),
        ("blank-before", handoff([" 12", "x", "y", "z", " 7"])),
        ("over-32-bits", handoff(["4294967296", "1", "2", "3", "18446744073709551616"])),
        ("most", handoff(["4294967295", "1", "2", "3", "18446744073709551615"])),
        ("letters", handoff(["12a", "1", "2", "3", "0x10"])),
        ("other-digits", handoff(["\u0661\u0662", "1", "2", "3", "\uff11"])),
        ("long", handoff(["1" * 30, "7" * 300, "r" * 40, "9" * 25, "0" * 22])),
    ]


def main():
    seeds = Seeds()
    with tempfile.TemporaryDirectory(prefix="tarnwick-seeds-") as tmp:
        blobs = pack_everything(Path(tmp), seeds)
    everything = blobs + damaged(blobs)
    for name, blob in everything:
        seeds.add("pack_payload_file", name, blob)
        frames = frames_of(blob)
        seeds.add("pack_frame_reader", name, b"\x00\x01" + frames)  # reads of 257 bytes
        if blob[3:7] != b"\x28\xb5\x2f\xfd":  # the multi-frame layout
            seeds.add("pack_payload_index", name, b"\0" + frames)
            seeds.add("pack_multi_frame_layout", name, b"\0" + frames)
            seeds.add("pack_seek_table", name, frames)
    for name, blob in blobs:
        if blob[3:7] != b"\x28\xb5\x2f\xfd":
            index, _, _ = split_multi_frame_blob(blob)
            seeds.add("pack_payload_index", name + "-index-alone", b"\0" + index)
    for name, stream in entry_streams():
        seeds.add("pack_entry_reader", name + "-skip", b"\x00\x00" + stream)
        seeds.add("pack_entry_reader", name + "-read", b"\x01\x1f" + stream)
        seeds.add("pack_entry_reader", name + "-frames-of-7", b"\x0e\x03\x06" + stream)
    for name, description in round_trips():
        seeds.add("pack_round_trip", name, description)
    for number, template in enumerate(run_base_templates()):
        seeds.add("pack_run_base_template", f"{number:02d}", template.encode())
    for name, icon in icons():
        seeds.add("pack_icon_file", name, icon)
    for name, image in splash_images():
        seeds.add("pack_splash_image", name, image)
    for name, data in pe_files():
        seeds.add("pack_pe_file", name, data)
    for name, data in start_commands():
        seeds.add("pack_start_command", name, data)
        seeds.add("launcher_start_command", name, data)

    # The launcher's readers: the blobs whole, as the launcher finds them.
    for name, blob in everything:
        seeds.add("launcher_payload_reader", name, blob)
        seeds.add("launcher_differential", name, blob)
        if blob[3:7] != b"\x28\xb5\x2f\xfd":
            seeds.add("launcher_payload_index", name, blob)
    for name, description in round_trips():
        seeds.add("launcher_round_trip", name, description)
    for name, path in entry_paths():
        seeds.add("launcher_entry_path_rules", name, path)
    for name, line in command_lines():
        seeds.add("launcher_command_line_split", name, line)
    for name, record in kept_records():
        seeds.add("launcher_kept_record", name, record)
    for name, template in templates():
        seeds.add("launcher_path_template", name, template)
    for name, values in handoffs():
        seeds.add("launcher_handoff_env", name, values)
    seeds.write()


main()

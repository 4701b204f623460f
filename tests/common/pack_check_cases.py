"""What 'tarnwick-pack exe' checks of the module or program it packs, and of
the DLLs they import, as a table that both packers (Linux and Windows) must
judge alike: each case an application folder, the start options, the exit
code and a text the packer's output must hold (the error, or the warning
of a case that packs)."""
from pe_maker import module_dll, pe_file, program_exe

SYSTEM_IMPORTS = ["KERNEL32.dll", "msvcrt.dll", "USER32.dll", "api-ms-win-crt-stdio-l1-1-0.dll",
                  "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", "ext-ms-win-gdi-dc-l1-2-0.dll", "Version"]


def dll(*imports, machine="x64"):
    """A DLL of the folder (exporting nothing in particular)."""
    return pe_file("dll", machine, ("helper",), imports)


def cases():
    """[(name, {path: bytes}, start options, exit code, text shown)]."""
    module = ["--module", "m.dll"]
    return [
        ("no export", {"m.dll": module_dll(exports=("run",))}, module, 1,
         "the module does not export run_code"),
        ("a name that only holds run_code", {"m.dll": module_dll(exports=("not_run_code",))}, module, 1,
         "the module does not export run_code: define it"),
        ("decorated export", {"m.dll": module_dll(exports=("_Z8run_codeiPPwPKw",))}, module, 1,
         'the module exports run_code only under a decorated name, _Z8run_codeiPPwPKw: declare it extern "C"'),
        ("MSVC-decorated export", {"m.dll": module_dll(exports=("?run_code@@YAHHPEAPEA_WPEB_W@Z",))}, module, 1,
         'decorated name, ?run_code@@YAHHPEAPEA_WPEB_W@Z: declare it extern "C"'),
        (".exe as module", {"app.exe": program_exe()}, ["--module", "app.exe"], 1,
         "the module is a program, not a DLL"),
        ("32-bit DLL", {"m.dll": module_dll(machine="x86")}, module, 1,
         "the module is built for x86 (32-bit): the launcher loads DLLs for x86-64 only"),
        ("DLL that is not a PE file", {"m.dll": b"MZ but nothing more"}, module, 1, "the module is not a PE file"),
        ("missing import two levels deep",
         {"m.dll": module_dll(imports=["KERNEL32.dll", "liba.dll"]), "liba.dll": dll("LIBB.dll"),
          "sub/libb.dll": dll()}, module, 1,
         "liba.dll imports LIBB.dll, which is neither in the folder nor part of Windows (m.dll -> liba.dll -> "
         "LIBB.dll): put it beside m.dll"),
        ("import of a 32-bit DLL", {"m.dll": module_dll(imports=["liba.dll"]), "liba.dll": dll(machine="x86")},
         module, 1, "m.dll imports liba.dll, but the folder's liba.dll is built for x86 (32-bit), not for x86-64"),
        ("import of a file that is not a PE file", {"m.dll": module_dll(imports=["liba.dll"]), "liba.dll": b"text"},
         module, 1, "m.dll imports liba.dll, but the folder's liba.dll is not a PE file"),
        ("system DLLs and API sets accepted",
         {"m.dll": module_dll(imports=SYSTEM_IMPORTS + ["LibA.DLL"]), "liba.dll": dll(*SYSTEM_IMPORTS)},
         module, 0, ""),
        ("redistributable runtime warned", {"m.dll": module_dll(imports=["VCRUNTIME140.dll", "liba.dll"]),
                                            "liba.dll": dll("vcruntime140.dll", "MSVCP140.dll")}, module, 0,
         "warning: m.dll imports VCRUNTIME140.dll, a redistributable runtime"),
        ("redistributable runtime in the folder", {"m.dll": module_dll(imports=["VCRUNTIME140.dll"]),
                                                   "vcruntime140.dll": dll()}, module, 0, ""),
        ("--no-check skips the imports", {"m.dll": module_dll(imports=["missing.dll"])}, module + ["--no-check"],
         0, ""),
        ("--no-check keeps the module's own check", {"m.dll": module_dll(exports=())}, module + ["--no-check"],
         1, "the module does not export run_code"),
        ("program for x86-64", {"bin/tool.exe": program_exe(imports=["kernel32.dll", "helper.dll"]),
                                "bin/helper.dll": dll("KERNEL32.dll")}, ["--run", "bin/tool.exe"], 0, ""),
        ("program for x86", {"tool.exe": program_exe(machine="x86", imports=["helper.dll"]),
                             "helper.dll": dll(machine="x86")}, ["--run", "tool.exe"], 0, ""),
        ("program with a backslash path", {"bin/tool.exe": program_exe()}, ["--run", "bin\\tool.exe"], 0, ""),
        ("program for ARM64", {"tool.exe": program_exe(machine="arm64")}, ["--run", "tool.exe"], 1,
         "the program given with --run is built for ARM64"),
        ("DLL as program", {"tool.dll": module_dll()}, ["--run", "tool.dll"], 1,
         "the program given with --run is a DLL, not a program"),
        ("program that is not a PE file", {"tool.exe": b"#!/bin/sh\n"}, ["--run", "tool.exe"], 1,
         "the program given with --run is not a PE file"),
        ("missing program", {"tool.exe": program_exe()}, ["--run", "bin/tool.exe"], 1,
         "the program given with --run is not a file of the application folder"),
        ("program's missing import", {"bin/tool.exe": program_exe(imports=["zlib1.dll"]), "zlib1.dll": dll()},
         ["--run", "bin/tool.exe"], 1,
         "tool.exe imports zlib1.dll, which is neither in the folder nor part of Windows: put it beside tool.exe"),
        ("absolute program path", {"tool.exe": program_exe()}, ["--run", "/tool.exe"], 1,
         "--run takes the program's path inside the application folder"),
        ("program path with ..", {"tool.exe": program_exe()}, ["--run", "sub/../tool.exe"], 1,
         "--run's path has an empty, '.' or '..' name"),
    ]

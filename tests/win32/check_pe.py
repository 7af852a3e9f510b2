#!/usr/bin/env python3
"""Checks a built program's PE image, read here independently of the build's own tools:
    check_pe.py IMAGE
- every DLL it imports is a known system DLL, which Windows loads only from the system folder;
- its load configuration asks Windows 10 and later to resolve imports from the system folder
  (DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32, 0x800).
"""
import struct
import sys

KNOWN_DLLS = {"advapi32", "comdlg32", "gdi32", "imm32", "kernel32", "msvcrt", "ole32",
              "oleaut32", "rpcrt4", "sechost", "shell32", "shlwapi", "user32", "ws2_32",
              "combase", "setupapi", "psapi", "normaliz", "nsi", "wldap32", "shcore"}

data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional = pe + 24
pe32 = struct.unpack_from("<H", data, optional)[0] == 0x10B
directories = optional + (96 if pe32 else 112)
sections = optional + struct.unpack_from("<H", data, pe + 20)[0]
section_table = [struct.unpack_from("<IIII", data, sections + 40 * i + 8)
                 for i in range(struct.unpack_from("<H", data, pe + 6)[0])]


def offset(rva):
    for vsize, vaddr, rawsize, rawptr in section_table:
        if vaddr <= rva < vaddr + max(vsize, rawsize):
            return rawptr + rva - vaddr
    raise SystemExit(f"RVA {rva:#x} lies in no section")


def directory(index):
    return struct.unpack_from("<II", data, directories + 8 * index)


failures = []
import_rva, _ = directory(1)
names = []
at = offset(import_rva)
while True:
    descriptor = struct.unpack_from("<IIIII", data, at)
    if descriptor == (0, 0, 0, 0, 0):
        break
    name_at = offset(descriptor[3])
    names.append(data[name_at:data.index(b"\0", name_at)].decode("ascii"))
    at += 20
for name in names:
    if name.lower().removesuffix(".dll") not in KNOWN_DLLS:
        failures.append(f"imports {name}, which is not a known system DLL")

config_rva, config_size = directory(10)
if config_rva == 0:
    failures.append("has no load configuration")
else:
    flags_at = 0x36 if pe32 else 0x4E
    config = offset(config_rva)
    size = struct.unpack_from("<I", data, config)[0]
    flags = struct.unpack_from("<H", data, config + flags_at)[0] if size > flags_at else 0
    if flags != 0x800:
        failures.append(f"DependentLoadFlags is {flags:#x}, not 0x800")

print("imports:", ", ".join(names))
for failure in failures:
    print(f"{sys.argv[1]}: {failure}")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Points a PE image's load configuration directory at its _load_config_used structure.

Debian's MinGW linker (binutils 2.40) keeps the structure but leaves data directory 10 empty,
so Windows would never read it. This sets that entry to the structure's RVA and its Size field,
as newer linkers do by themselves:
    pe_load_config.py NM IMAGE
"""
import struct
import subprocess
import sys

nm, image = sys.argv[1], sys.argv[2]
symbols = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
address = next(int(line.split()[0], 16) for line in symbols.splitlines()
               if line.split()[-1] in ("__load_config_used", "_load_config_used"))

with open(image, "r+b") as f:
    data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic == 0x10B:  # PE32
        image_base = struct.unpack_from("<I", data, optional + 28)[0]
        directories = optional + 96
    else:  # PE32+
        image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        directories = optional + 112
    rva = address - image_base
    # The structure's first field is its Size; find its bytes through the section table.
    sections = optional + struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(struct.unpack_from("<H", data, pe + 6)[0]):
        s = sections + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        if vaddr <= rva < vaddr + max(vsize, rawsize):
            size = struct.unpack_from("<I", data, rawptr + rva - vaddr)[0]
            break
    else:
        sys.exit("pe_load_config: _load_config_used lies in no section")
    struct.pack_into("<II", data, directories + 10 * 8, rva, size)
    f.seek(0)
    f.write(data)

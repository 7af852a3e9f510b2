#!/usr/bin/env python3
"""Makes a sample install of the game and a sample patch folder for the demo:
   make_sample.py ROOT  ->  ROOT/install (the game) and ROOT/patch (the update set)."""
import os
import struct
import sys


def pack(entries):
    """A pack file: header, then each name and content, then the index."""
    body = b''
    records = []
    for name, content in entries:
        name_at = 24 + len(body)
        body += name.encode('ascii') + b'\0'
        data_at = 24 + len(body)
        body += content
        records.append(struct.pack('<IIIII', name_at, len(name) + 1, data_at, len(content), 0))
    index = b''.join(records)
    header = b'QVR001' + bytes(10) + struct.pack('<II', 24 + len(body), len(index))
    return header + body + index


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main(root):
    install = os.path.join(root, 'install')
    patch = os.path.join(root, 'patch')
    write(os.path.join(install, 'Tovalune.exe'), b'MZ sample game')
    write(os.path.join(install, 'Setup.log'), b'F\tC:\\Quillfen\\Tovalune.exe\r\n')
    write(os.path.join(install, 'readme.txt'), b'Version 1.0\r\n')
    write(os.path.join(install, 'data.pak'), pack([('Map\\Stage01.map', b'stage one v1'),
                                                   ('Text\\Intro.txt', b'Hello v1')]))
    write(os.path.join(patch, 'readme.txt'), b'Version 1.1\r\n')
    write(os.path.join(patch, 'patchnote.txt'), b'What is new in 1.1\r\n')
    write(os.path.join(patch, 'Intro.txt'), b'Hello v1.1')
    write(os.path.join(patch, 'patch.pak'), pack([('Map\\Stage01.map', b'stage one v1.1'),
                                                  ('Map\\Stage02.map', b'stage two')]))
    write(os.path.join(patch, 'UpDate.lst'),
          b'R\treadme.txt\r\n'
          b'C\tpatchnote.txt\r\n'
          b'P\tpatch.pak\r\n'
          b'I\tdata.pak\tMap\\Stage01.map\r\n'
          b'I\tdata.pak\tMap\\Stage02.map\r\n'
          b'P\r\n'
          b'I\tdata.pak\tIntro.txt\tText\\Intro.txt\r\n')


if __name__ == '__main__':
    main(sys.argv[1])

#!/usr/bin/env python3
"""Generates an install folder and a patch folder for the benchmark of the real program:
    make_bench_patch.py ROOT KIND
KIND is one of
  realistic   a 20,000-record pack of 2,000-byte entries; 300 R entries of 100 KB; 300 repoints
              and 300 adds of 10 KB into the pack, their contents from a source pack
  realistic-loose   the same, the I entries' contents loose files of the set, as a hand-written
              list names them
  loose       the same patch with only its 300 R entries
  noop5000    4,999 E entries and one C entry whose file is already there
  noop1       that one C entry alone
  sources5000 5,000 sources with "UpDate.sum": 2,000 new files, 2,000 replaced ones and 1,000
              entries into a 1,000-record pack, each small, in folders of 100
  sources5000-loose   its 4,000 loose files alone, without "UpDate.sum"
  replace5000 a set as make writes it for a run of small files: 4,930 R entries and 70 C entries
              of about 950 bytes, in folders of 100, with "UpDate.sum" (format 2: the product,
              every file summed, every destination guarded)
ROOT/install is the game, ROOT/patch the update set (without Update.exe)."""
import hashlib
import os
import shutil
import struct
import sys


def pack(entries):
    """A pack file: header, then each name and content, then the index."""
    parts = [b'QVR001' + bytes(18)]
    at = 24
    records = []
    for name, content in entries:
        raw = name.encode('ascii') + b'\0'
        records.append(struct.pack('<IIIII', at, len(raw), at + len(raw), len(content), 0))
        parts += [raw, content]
        at += len(raw) + len(content)
    index = b''.join(records)
    parts[0] = b'QVR001' + bytes(10) + struct.pack('<II', at, len(index))
    return b''.join(parts) + index


def write(path, data):
    """Written through to the disk, as a player's files are long before an update: the run's
    own flushes then do not also pay for writing out what this script has just made."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def main(root, kind):
    install, patch = os.path.join(root, 'install'), os.path.join(root, 'patch')
    shutil.rmtree(root, ignore_errors=True)
    write(os.path.join(install, 'Tovalune.exe'), b'game')
    lines = []
    if kind in ('realistic', 'realistic-loose', 'loose'):
        for i in range(300):
            name = 'data\\file%03d.bin' % i
            write(os.path.join(install, 'data', 'file%03d.bin' % i), bytes([i % 251]) * 100_000)
            write(os.path.join(patch, 'data', 'file%03d.bin' % i), bytes([(i + 1) % 251]) * 100_000)
            lines.append('R\t' + name)
    if kind in ('realistic', 'realistic-loose'):
        write(os.path.join(install, 'game.pak'),
              pack([('entry%05d' % i, bytes([i % 256]) * 2000) for i in range(20000)]))
        source = []
        for i in range(600):
            name = 'entry%05d' % (i * 30) if i % 2 == 0 else 'added%05d' % i
            source.append((name, bytes([(i * 7) % 256]) * 10_000))
            lines.append('I\tgame.pak\t' + name)
        if kind == 'realistic':
            write(os.path.join(patch, 'src.pak'), pack(source))
            lines = lines[:300] + ['P\tsrc.pak'] + lines[300:] + ['P']
        else:
            for name, content in source:
                write(os.path.join(patch, name), content)
    if kind in ('noop5000', 'noop1'):
        write(os.path.join(install, 'same.txt'), b'same')
        write(os.path.join(patch, 'same.txt'), b'same')
        lines = (['E'] * 4999 if kind == 'noop5000' else []) + ['C\tsame.txt']
    summed = []

    def native(root_, name):
        return os.path.join(root_, *name.split('\\'))
    if kind in ('sources5000', 'sources5000-loose'):
        def named(k, n):
            return 'd%02d\\%s%04d.%s' % (n // 100, k, n, 'bin' if k == 'i' else 'txt')
        for n in range(2000):
            write(native(patch, named('c', n)), b'new c %d' % n)
            write(native(install, named('r', n)), b'old r %d' % n)
            write(native(patch, named('r', n)), b'new r %d' % n)
            os.makedirs(os.path.dirname(native(install, named('c', n))), exist_ok=True)
            lines += ['C\t' + named('c', n), 'R\t' + named('r', n)]
            summed += [named('c', n), named('r', n)]
        if kind == 'sources5000':
            write(os.path.join(install, 'game.pak'), pack([(named('i', n), b'old i %d' % n) for n in range(1000)]))
            for n in range(1000):
                write(native(patch, named('i', n)), b'new i %d' % n)
                lines.append('I\tgame.pak\t' + named('i', n))
                summed.append(named('i', n))
    guards = []
    if kind == 'replace5000':
        for n in range(5000):
            name = 'd%02d\\f%04d.js' % (n // 100, n)
            body = (b'x%d ' % n) * (950 // len(b'x%d ' % n))
            new = b'new ' + body
            if n < 4930:
                old = b'old ' + body
                write(native(install, name), old)
                guards.append((name, old, new))
                lines.append('R\t' + name)
            else:
                os.makedirs(os.path.dirname(native(install, name)), exist_ok=True)
                guards.append((name, None, new))
                lines.append('C\t' + name)
            write(native(patch, name), new)
            summed.append(name)
    listed = ('\r\n'.join(lines) + '\r\n').encode('ascii')
    write(os.path.join(patch, 'UpDate.lst'), listed)
    if kind == 'replace5000':
        def sha(data):
            return hashlib.sha256(data).hexdigest()
        text = b'UpDate.sum 2 SHA-256\r\nproduct ' + 'Quillfen\\トヴァルーン'.encode('cp932') + b'\r\n'
        text += ('%s %d UpDate.lst\r\n' % (sha(listed), len(listed))).encode('ascii')
        for name, old, new in guards:
            text += ('%s %d %s\r\n' % (sha(new), len(new), name)).encode('ascii')
        for name, old, new in guards:
            before = '- -' if old is None else '%s %d' % (sha(old), len(old))
            text += ('guard %s %s %d %s\r\n' % (before, sha(new), len(new), name)).encode('ascii')
        write(os.path.join(patch, 'UpDate.sum'), text)
    if kind == 'sources5000':
        def line(name, data):
            return '%s %d %s\r\n' % (hashlib.sha256(data).hexdigest(), len(data), name)
        text = 'UpDate.sum 1 SHA-256\r\n' + line('UpDate.lst', listed)
        for name in summed:
            with open(native(patch, name), 'rb') as f:
                text += line(name, f.read())
        write(os.path.join(patch, 'UpDate.sum'), text.encode('ascii'))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])

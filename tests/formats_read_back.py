#!/usr/bin/env python3
"""Reads skarnel's --format=json and --format=tsv output back as a script
would, with the rules the manual page gives, and checks that every name
comes back byte for byte and that the JSON is valid (RFC 8259, UTF-8).

Usage: formats_read_back.py <skarnel binary>
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

FACE_RECORD = 164
NAME_FIELD = 64
LUMPS = 17
FACE_LUMP = 12


def build_map(names):
    """An IBSP version 44 map whose face lump holds one face per name."""
    header = 8 + LUMPS * 8
    faces = b"".join(name.ljust(NAME_FIELD, b"\0") + bytes(FACE_RECORD - NAME_FIELD)
                     for name in names)
    lumps = [(0, 0)] * LUMPS
    lumps[FACE_LUMP] = (header, len(faces))
    return (b"IBSP" + struct.pack("<i", 44) +
            b"".join(struct.pack("<ii", offset, length) for offset, length in lumps) + faces)


def exact(obj, key):
    """The bytes of a JSON member: its _hex twin when there is one."""
    if key + "_hex" in obj:
        return bytes.fromhex(obj[key + "_hex"])
    return obj[key].encode("utf-8")


TSV_ESCAPE = re.compile(rb"\\(\\|t|n|r|x[0-9a-f]{2})")


def tsv_field(field):
    def one(match):
        code = match.group(1)
        return {b"\\": b"\\", b"t": b"\t", b"n": b"\n", b"r": b"\r"}.get(code) or \
            bytes([int(code[1:], 16)])
    return TSV_ESCAPE.sub(one, field)


def run(tool, *args):
    done = subprocess.run([tool, *args], capture_output=True, check=False)
    if done.returncode != 0 or done.stderr:
        sys.exit(f"{args}: status {done.returncode}, {done.stderr!r}")
    return done.stdout


def load_json(text):
    # Strict UTF-8 first: a stray byte would be invalid JSON.
    return json.loads(text.decode("utf-8", errors="strict"))


def main():
    tool = os.path.abspath(sys.argv[1])
    # Every byte but NUL alone, inside names, and in the byte sequences that
    # UTF-8 treats specially: C1 controls, overlong forms, surrogates, cut
    # sequences, valid text.
    names = [bytes([b]) for b in range(1, 256)]
    names += [b"a" + bytes([b]) + b"z" for b in range(1, 256)]
    names += [b"\xc2\x9b", b"\xc0\xaf", b"\xed\xa0\x80", b"\xe2\x82", b"\xf4\x90\x80\x80",
              "textures/été/€".encode(), b"\\x41", b"\\t", b"a\"b", b"", b"x" * 63, b"z" * 64]
    counts = {}
    for name in names:
        counts[name] = counts.get(name, 0) + 1
    counts[b"wall"] = 3
    faces = names + [b"wall"] * 3
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        with open("m.bsp", "wb") as f:
            f.write(build_map(faces))

        report = load_json(run(tool, "--format=json", "-l", "m.bsp"))
        got = {exact(row, "name"): row["faces"] for row in report["textures"]}
        assert got == counts, "json report"
        assert report["total"] == {"textures": len(counts), "faces": len(faces)}, report["total"]
        assert [exact(row, "name") for row in report["textures"]] == sorted(counts), "order"

        rows = run(tool, "--format=tsv", "-l", "m.bsp").split(b"\n")
        assert rows.pop() == b"", "a newline ends the last row"
        got = {}
        for line in rows:
            count, field = line.split(b"\t")
            got[tsv_field(field)] = int(count)
        assert got == counts, "tsv report"

        # Pairs whose names are not UTF-8, from a swap file.
        with open("s.txt", "wb") as f:
            f.write(b"\xe9 \xc3\xa9\n\x7f\x01 ok\nwall \xff\xfe\n")
        summary = load_json(run(tool, "--format=json", "--dry-run", "-f", "s.txt", "m.bsp"))
        pairs = [(exact(c, "from"), exact(c, "to"), c["outcome"], c["faces"])
                 for c in summary["changes"]]
        assert pairs == [(b"\xe9", b"\xc3\xa9", "renamed", 1),
                         (b"\x7f\x01", b"ok", "unmatched", 0),
                         (b"wall", b"\xff\xfe", "renamed", 3)], pairs
        assert summary["total"] == {"renamed": 4, "faces": len(faces), "dry_run": True}
        rows = run(tool, "--format=tsv", "--dry-run", "-f", "s.txt", "m.bsp").split(b"\n")[:-1]
        pairs = [tuple(tsv_field(f) for f in line.split(b"\t")) for line in rows]
        assert pairs == [(b"s.txt:1", b"\xe9", b"\xc3\xa9", b"renamed", b"1"),
                         (b"s.txt:2", b"\x7f\x01", b"ok", b"unmatched", b"0"),
                         (b"s.txt:3", b"wall", b"\xff\xfe", b"renamed", b"3")], pairs
    print(f"{len(counts)} names read back exactly from json and tsv")


if __name__ == "__main__":
    main()

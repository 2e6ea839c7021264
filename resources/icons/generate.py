#!/usr/bin/env python3
"""Renders the program's icons from icon.svg (needs rsvg-convert, Debian's librsvg2-bin).

Writes the PNGs of the sizes the desktop and the bundles use, icon.ico (PNG images of 16 to
256 pixels) and icon.icns (PNG images of 128 to 512 pixels). The results are committed;
run this again after changing icon.svg.
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SVG = HERE / "icon.svg"


def render(size: int) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "icon.png"
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), str(SVG), "-o", str(out)],
                       check=True)
        return out.read_bytes()


def ico(images: dict[int, bytes]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, data = b"", b""
    offset = 6 + 16 * len(images)
    for size, png in sorted(images.items()):
        edge = 0 if size >= 256 else size  # 0 means 256 in the directory entry
        entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def icns(images: dict[str, bytes]) -> bytes:
    body = b"".join(kind.encode() + struct.pack(">I", 8 + len(png)) + png for kind, png in images.items())
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    png = {size: render(size) for size in (16, 32, 48, 64, 128, 256, 512)}
    for size in (16, 32, 48, 64, 128):
        (HERE / f"{size}x{size}.png").write_bytes(png[size])
    (HERE / "128x128@2x.png").write_bytes(png[256])
    (HERE / "icon.png").write_bytes(png[256])
    (HERE / "icon.ico").write_bytes(ico({s: png[s] for s in (16, 32, 48, 64, 128, 256)}))
    (HERE / "icon.icns").write_bytes(icns({"ic07": png[128], "ic08": png[256], "ic09": png[512]}))


if __name__ == "__main__":
    main()

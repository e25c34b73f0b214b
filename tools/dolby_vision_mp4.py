#!/usr/bin/env python3
"""Makes an MP4 file that says it holds Dolby Vision, from an HEVC Annex B byte stream.

Dolby Vision's own encoders are not free; what players and demultiplexers see of it is
  - the Dolby Vision configuration record, a box in the HEVC sample entry ('dvcC' for profiles
    up to 7, 'dvvC' above): version, profile, level, whether the stream has reference
    processing units (RPU), an enhancement layer (EL) and a base layer (BL), and which other
    signal the base layer is (1: HDR10, 0: none);
  - the RPU of every picture, a NAL unit of the type HEVC leaves unspecified 62, after the
    picture's slices.
This tool gives a stream both: an RPU NAL unit (payload of filler bytes, never decoded by a
non-Dolby decoder) at the end of every access unit, the MP4 written by ffmpeg, then the record
inserted into the sample entry, the sizes of the boxes around it mended.

Usage: dolby_vision_mp4.py IN.hevc RATE OUT.mp4 PROFILE COMPATIBILITY [--el] [--no-record]
    IN.hevc        Annex B HEVC with an access unit delimiter in front of every picture
    RATE           frames/s as ffmpeg reads it (24000/1001)
    PROFILE        Dolby Vision profile (5, 7, 8)
    COMPATIBILITY  the base layer's signal: 1 HDR10, 0 none
    --el           the record says the stream has an enhancement layer (dual layer)
    --no-record    the RPUs alone, as files whose writer did not know the record have them
"""
import os
import struct
import subprocess
import sys
import tempfile

AUD, RPU = 35, 62


def nal_type(data, at):
    return (data[at] >> 1) & 0x3F


def with_rpus(stream):
    """The stream with an RPU NAL unit in front of every access unit delimiter but the first,
    and at the end."""
    starts = []
    at = stream.find(b"\x00\x00\x01")
    while at >= 0:
        starts.append(at + 3)
        at = stream.find(b"\x00\x00\x01", at + 3)
    rpu = b"\x00\x00\x01" + bytes([RPU << 1, 1]) + b"\x19\x08\x09" + b"\xa5" * 32 + b"\x80"
    out = bytearray()
    last = 0
    for k, start in enumerate(starts):
        if nal_type(stream, start) == AUD and k > 0:
            code = start - 4 if start >= 4 and stream[start - 4] == 0 else start - 3
            out += stream[last:code] + rpu
            last = code
    out += stream[last:] + rpu
    return bytes(out)


def boxes(data, begin, end):
    at = begin
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > end:
            raise SystemExit("dolby_vision_mp4: a box runs past its parent")
        yield at, size, kind
        at += size


def insert_record(mp4, record_kind, record):
    """Inserts the record box at the end of the first HEVC sample entry and grows every box
    around it. The media data must come before the movie box, so that no chunk moves."""
    path = []  # (offset of the box) from moov down to the sample entry
    top = {kind: at for at, _, kind in boxes(mp4, 0, len(mp4))}
    if b"moov" not in top or b"mdat" not in top or top[b"moov"] < top[b"mdat"]:
        raise SystemExit("dolby_vision_mp4: the movie box does not follow the media data")

    def find(at, size, trail):
        header = 8
        kind = mp4[at + 4:at + 8]
        if kind in (b"hvc1", b"hev1"):
            return trail + [at]
        if kind == b"stsd":
            header = 16
        if kind not in (b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd"):
            return None
        for child, child_size, _ in boxes(mp4, at + header, at + size):
            found = find(child, child_size, trail + [at])
            if found:
                return found
        return None

    for at, size, kind in boxes(mp4, 0, len(mp4)):
        if kind == b"moov":
            path = find(at, size, [])
    if not path:
        raise SystemExit("dolby_vision_mp4: no HEVC sample entry")
    entry = path[-1]
    entry_end = entry + struct.unpack(">I", mp4[entry:entry + 4])[0]
    box = struct.pack(">I4s", 8 + len(record), record_kind) + record
    out = bytearray(mp4[:entry_end] + box + mp4[entry_end:])
    for at in path:
        size = struct.unpack(">I", out[at:at + 4])[0]
        out[at:at + 4] = struct.pack(">I", size + len(box))
    return bytes(out)


def main():
    args = sys.argv[1:]
    el = "--el" in args
    no_record = "--no-record" in args
    args = [a for a in args if a not in ("--el", "--no-record")]
    if len(args) != 5:
        raise SystemExit(__doc__)
    source, rate, target, profile, compatibility = args
    profile, compatibility = int(profile), int(compatibility)
    with open(source, "rb") as f:
        stream = with_rpus(f.read())
    level = 6
    flags = (profile << 9) | (level << 3) | (1 << 2) | (int(el) << 1) | 1
    record = bytes([1, 0]) + struct.pack(">H", flags) + bytes([compatibility << 4]) + bytes(19)
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "rpu.hevc")
        plain = os.path.join(work, "plain.mp4")
        with open(raw, "wb") as f:
            f.write(stream)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-r", rate, "-i", raw,
                        "-c", "copy", "-tag:v", "hvc1", plain], check=True)
        with open(plain, "rb") as f:
            mp4 = f.read()
    if not no_record:
        mp4 = insert_record(mp4, b"dvcC" if profile <= 7 else b"dvvC", record)
    with open(target + ".part", "wb") as f:
        f.write(mp4)
    os.replace(target + ".part", target)


if __name__ == "__main__":
    main()

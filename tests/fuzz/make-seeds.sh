#!/bin/bash
# make-seeds.sh <outdir>: seeds for the long fuzz campaign, of every kind of
# file the chain meets, made here from synthesized sound (sox), encoded with
# lame and twolame, then joined, tagged, damaged and retagged with python3.
# Short pieces matter: a change within a piece's first frames is where the
# open's probe, the tags and the walk meet. The same bytes on every run.
set -euo pipefail

out=${1:?usage: make-seeds.sh <outdir>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=$(command -v /usr/bin/python3 || command -v python3)
pieces="$work/pieces"
mkdir -p "$pieces"

# synth <wav> <rate> <channels> <seconds>: a sweep, or two on two channels.
synth() {
    local wav=$1 rate=$2 channels=$3 seconds=$4
    if [ "$channels" = 2 ]; then
        sox -R -D -n -r "$rate" -c 2 -b 16 "$wav" synth "$seconds" sine 200-3000 sine 2500-300 gain -6
    else
        sox -R -D -n -r "$rate" -c 1 -b 16 "$wav" synth "$seconds" sine 300-2000 gain -6
    fi
}

# lame_piece <name> <rate> <channels> <seconds> <lame options...>
lame_piece() {
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    synth "$work/$name.wav" "$rate" "$channels" "$seconds"
    lame --quiet --noreplaygain "$@" "$work/$name.wav" "$pieces/$name.mp3"
}

# twolame_piece <name> <rate> <channels> <seconds> <twolame options...>
twolame_piece() {
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    synth "$work/$name.wav" "$rate" "$channels" "$seconds"
    twolame --quiet "$@" "$work/$name.wav" "$pieces/$name.mp2"
}

# MPEG-1, -2 and 2.5 Layer III: CBR with an Info tag, VBR with a Xing tag,
# none (-t), CRC (-p), free format, mono and stereo, tiny frames.
lame_piece tiny44 44100 2 0.02 -b 128 --cbr
lame_piece tiny48 48000 2 0.02 -b 128 --cbr
lame_piece tiny22 22050 1 0.05 -b 64 -m m --resample 22.05
lame_piece cbr44 44100 2 0.5 -b 128 --cbr
lame_piece vbr44 44100 2 0.5 -V 4
lame_piece cbr48 48000 2 0.5 -b 160 --resample 48
lame_piece mono32 32000 1 0.5 -b 64 -m m --resample 32
lame_piece crc44 44100 2 0.5 -p -b 160
lame_piece crc24 24000 1 0.5 -p -b 32 -m m --resample 24
lame_piece free44 44100 2 0.5 --freeformat -b 100
lame_piece free24 24000 2 0.5 --freeformat -b 80 --resample 24
lame_piece vbr22 22050 2 0.5 -V 6 --resample 22.05
lame_piece low24 24000 1 0.5 -t -b 8 -m m --resample 24
lame_piece mpeg25_8 8000 1 0.5 -b 24 -m m --resample 8
lame_piece mpeg25_11 11025 2 0.5 -b 32 --resample 11.025
lame_piece tagless44 44100 2 0.5 -t -b 128
lame_piece id3v2 44100 2 0.3 -b 128 --tt "Seed title" --ta "Seed artist" --add-id3v2
# Long, at low bit rates: a stream of many frames in few bytes.
lame_piece long8 8000 1 30 -b 8 -m m --resample 8
lame_piece long32 22050 2 20 -b 32 --resample 22.05

# Layer II: stereo, mono, free format.
twolame_piece l2_48 48000 2 0.5 -b 192
twolame_piece l2_32m 32000 1 0.5 -b 64 -m m
twolame_piece l2_free 44100 2 0.5 --freeformat -b 200
twolame_piece l2_24 24000 2 0.5 -b 64

"$python" - "$pieces" "$out" <<'EOF'
import os, random, struct, sys

pieces, out = sys.argv[1], sys.argv[2]
r = random.Random(20270102)
files = {name.split(".")[0]: open(os.path.join(pieces, name), "rb").read()
         for name in sorted(os.listdir(pieces))}

def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

for name, data in files.items():
    write(f"piece-{name}.mp3", data)

# Joined in odd pairs and threes: rates, versions, layers, channel counts,
# free format and CRC next to plain frames, tags in the middle.
short = ["tiny44", "tiny48", "tiny22", "cbr44", "vbr44", "cbr48", "mono32", "crc44", "crc24", "free44",
         "free24", "vbr22", "low24", "mpeg25_8", "mpeg25_11", "tagless44", "id3v2", "l2_48", "l2_32m",
         "l2_free", "l2_24"]
for a in short:
    for b in short:
        if a != b and r.random() < 0.35:
            write(f"join-{a}-{b}.mp3", files[a] + files[b])
for _ in range(40):
    parts = r.sample(short, 3)
    write("join-" + "-".join(parts) + ".mp3", b"".join(files[p] for p in parts))
write("join-long8-cbr48.mp3", files["long8"] + files["cbr48"])
write("join-tiny44-long32.mp3", files["tiny44"] + files["long32"])
write("join-same-three.mp3", files["cbr44"] * 3)

# The tag of a piece: after the header, its CRC and its side information.
def tag_at(data):
    if len(data) < 4 or data[0] != 0xFF:
        return -1
    lsf = not (data[1] & 0x08)
    mono = (data[3] >> 6) == 3
    crc = not (data[1] & 1)
    at = 4 + (2 if crc else 0) + ((9 if mono else 17) if lsf else (17 if mono else 32))
    return at if data[at:at + 4] in (b"Info", b"Xing") else -1

def retag(data, frames=None, size=None, kind=None):
    data = bytearray(data)
    at = tag_at(data)
    if at < 0:
        return None
    if kind:
        data[at:at + 4] = kind
    flags = struct.unpack(">I", data[at + 4:at + 8])[0]
    field = at + 8
    if flags & 1:
        if frames is not None:
            data[field:field + 4] = struct.pack(">I", frames(struct.unpack(">I", data[field:field + 4])[0]))
        field += 4
    if flags & 2 and size is not None:
        data[field:field + 4] = struct.pack(">I", size(len(data)))
    return bytes(data)

# Tags that claim what the bytes do not hold, alone and before a piece of
# another rate that their byte count covers.
claims = {
    "billion": dict(frames=lambda n: 1 << 30),
    "max": dict(frames=lambda n: 0xFFFFFFFF),
    "zero": dict(frames=lambda n: 0),
    "one": dict(frames=lambda n: 1),
    "double": dict(frames=lambda n: 2 * n),
    "half": dict(frames=lambda n: n // 2),
    "bytes-huge": dict(size=lambda n: 0x7FFFFFFF),
    "bytes-short": dict(size=lambda n: n // 2),
    "xing": dict(frames=lambda n: 3 * n, kind=b"Xing"),
}
for name in ["tiny44", "cbr44", "vbr44", "mpeg25_8", "vbr22", "crc44", "cbr48"]:
    for claim, change in claims.items():
        tagged = retag(files[name], **change)
        if tagged:
            write(f"claim-{claim}-{name}.mp3", tagged)
    for other in ["cbr48", "mpeg25_11", "l2_48", "tiny22"]:
        if other == name:
            continue
        tail = files[other]
        whole = retag(files[name], size=lambda n: n + len(tail))
        if whole:
            write(f"covers-{name}-{other}.mp3", whole + tail)
        frames = retag(files[name], frames=lambda n: 1 << 30, size=lambda n: n + len(tail))
        if frames:
            write(f"claim-covers-{name}-{other}.mp3", frames + tail)

# Damage: random or zero tails, a cut in the middle of a frame, bytes
# flipped in the middle, junk in front, tags at the end.
for name in ["cbr44", "vbr44", "mpeg25_8", "free44", "l2_48", "crc24", "tagless44", "long32"]:
    data = files[name]
    write(f"tail-random-{name}.mp3", data + r.randbytes(4096))
    write(f"tail-zeros-{name}.mp3", data + bytes(8192))
    write(f"cut-{name}.mp3", data[:len(data) * 2 // 3 + 7])
    flipped = bytearray(data)
    for _ in range(8):
        flipped[r.randrange(len(flipped) // 4, len(flipped))] ^= 1 << r.randrange(8)
    write(f"flipped-{name}.mp3", bytes(flipped))
    write(f"junk-front-{name}.mp3", r.randbytes(700) + data)
    id3v1 = b"TAG" + b"Seed".ljust(125, b" ")
    ape = b"APETAGEX" + struct.pack("<IIII", 2000, 32, 0, 0) + bytes(8)
    write(f"id3v1-{name}.mp3", data + id3v1)
    write(f"ape-{name}.mp3", data + ape)

# Chained tags whose counts were changed, then a rate change in the chain.
chain = files["cbr44"] + files["vbr44"] + files["cbr44"]
write("chain-three.mp3", chain)
write("chain-mixed.mp3", files["tiny44"] + files["cbr48"] + files["cbr44"])
lied = retag(files["vbr44"], frames=lambda n: n + 7)
write("chain-lies.mp3", files["cbr44"] + lied + files["cbr44"])
EOF

#!/bin/sh
# Decoding benchmark: GET on a mail with a 100 MB base64 attachment, and
# QUICK1 over a folder of 10,000 ordinary mails, with the engine, GMime 3 and
# Python's email package in the same run.  Usage: bench/mime_compare.sh [WORKDIR]
# (ATTACH_MB and MAILS change the sizes; BENCH_BUILD the build folder).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/pelko-mime-bench}
attach_mb=${ATTACH_MB:-100}
mails=${MAILS:-10000}
build=${BENCH_BUILD:-$root/build-bench}
mkdir -p "$work"

if ! pkg-config --exists gmime-3.0 2>/dev/null; then
    apt-get install -y -qq libgmime-3.0-dev >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DPELKO_BENCH=ON -DPELKO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mime_decode_bench pelko >/dev/null
cc -O2 -o "$work/mime_gmime_compare" "$root/bench/mime_gmime_compare.c" \
    $(pkg-config --cflags --libs gmime-3.0)

# The mails: CR LF line ends, as saved from a mailbox.
python3 - "$work" "$attach_mb" "$mails" <<'PY'
import base64, os, random, sys
work, mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
big = os.path.join(work, "big.eml")
if not os.path.exists(big) or os.path.getsize(big) < mb << 20:
    data = os.urandom(mb << 20)
    with open(os.path.join(work, "big.bin"), "wb") as f:
        f.write(data)
    with open(big, "wb") as f:
        f.write(b"From: a@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=\"=_b_\"\r\n\r\n"
                b"--=_b_\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n"
                b"--=_b_\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
                b"Content-Transfer-Encoding: base64\r\n"
                b"Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n")
        f.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
        f.write(b"--=_b_--\r\n")
folder = os.path.join(work, "mails")
os.makedirs(folder, exist_ok=True)
if len(os.listdir(folder)) != count:
    rng = random.Random(1)
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do".split()
    for i in range(count):
        body = "\r\n".join(" ".join(rng.choice(words) for _ in range(12))
                           for _ in range(rng.randrange(5, 60)))
        mail = ("Return-Path: <s%d@example.com>\r\nReceived: from mx.example.com by mail.example.org;"
                " Tue, 01 Jan 2008 00:30:00 +0900\r\nMessage-ID: <%d@example.com>\r\n"
                "From: Sender %d <s%d@example.com>\r\nTo: r@example.org\r\n"
                "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= message %d\r\n"
                "Date: Tue, 01 Jan 2008 00:30:00 +0900\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n") % (i, i, i, i, i, body)
        with open(os.path.join(folder, "m%05d.eml" % i), "w") as f:
            f.write(mail)
PY

for tool in pelko gmime python; do
    out="$work/out-$tool"
    rm -rf "$out" && mkdir -p "$out"
    case $tool in
        pelko) run="$build/bench/mime_decode_bench" ;;
        gmime) run="$work/mime_gmime_compare" ;;
        python) run="python3 $root/bench/mime_python_compare.py" ;;
    esac
    $run get "$work/big.eml" "$out"
    cmp -s "$out/big.bin" "$work/big.bin" || echo "$tool: the attachment differs"
done
for tool in pelko gmime python; do
    case $tool in
        pelko) "$build/bench/mime_decode_bench" quick1 "$work/mails" ;;
        gmime) "$work/mime_gmime_compare" quick1 "$work/mails" ;;
        python) python3 "$root/bench/mime_python_compare.py" quick1 "$work/mails" ;;
    esac
done

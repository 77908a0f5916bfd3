#!/bin/sh
# Sorting benchmark: PSortMail by Date on folders of 10,000 and 100,000 saved
# mails, beside a bare quick scan of the same folder and Python's email
# package, in the same run.  Usage: bench/sort_compare.sh [WORKDIR]
# (COUNTS changes the folder sizes, ROUNDS the rounds, BENCH_BUILD the build).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/pelko-sort-bench}
counts=${COUNTS:-"10000 100000"}
rounds=${ROUNDS:-3}
build=${BENCH_BUILD:-$root/build-bench}
mkdir -p "$work"
cmake -S "$root" -B "$build" -G Ninja -DPELKO_BENCH=ON -DPELKO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mime_sort_bench pelko >/dev/null

for count in $counts; do
    folder="$work/mails-$count"
    # Saved mails with CR LF line ends, dates over two years in several zones.
    python3 - "$folder" "$count" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
if len(os.listdir(folder)) != count:
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    rng = random.Random(count)
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do".split()
    days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    zones = ["+0900", "+0000", "-0500", "+0100", "-0800", "+0530"]
    for i in range(count):
        date = "%s, %d %s %d %02d:%02d:%02d %s" % (
            rng.choice(days), rng.randrange(1, 29), rng.choice(months), rng.randrange(2006, 2008),
            rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.choice(zones))
        body = "\r\n".join(" ".join(rng.choice(words) for _ in range(12))
                           for _ in range(rng.randrange(5, 60)))
        mail = ("Return-Path: <s%d@example.com>\r\nReceived: from mx.example.com by mail.example.org;"
                " %s\r\nMessage-ID: <%d@example.com>\r\nFrom: Sender %d <s%d@example.com>\r\n"
                "To: r@example.org\r\nSubject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= message %d\r\n"
                "Date: %s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
                ) % (i, date, i, i, i, i, date, body)
        with open(os.path.join(folder, "%08d%03d.txt" % (20070000 + i // 1000, i % 1000)), "w") as f:
            f.write(mail)
PY
    echo "== $count mails ($folder)"
    TZ=UTC "$build/bench/mime_sort_bench" "$folder" "$rounds" "$build/libpelko.so"
    TZ=UTC python3 "$root/bench/mime_sort_python.py" "$folder" "$rounds"
done

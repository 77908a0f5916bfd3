#!/bin/bash
# The engine beside its peers on every measured path, in one run: many
# small mails and one large mail (smtplib, curl), pelko base64 (coreutils),
# POP3 round trips and retrieval (poplib, curl), FTP (curl, ftplib) and MIME
# decoding (GMime 3, Python's email).  Starts the loopback servers for the
# run; every case alternates which side goes first, checks every output, and
# prints medians, ratios (engine/peer) and peak memory (bench/compare_all.py).
#
# Usage: bench/compare_all.sh [ROUNDS] [CASE-WORD...]   (default 5 rounds, every case)
#   PELKO_BENCH_BUILD   the benchmark programs' build (default build-bench)
#   PELKO_ENGINE_BUILD  the engine build measured (default the same); an older
#                       build of the engine is measured with today's programs
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
ENGINE=${PELKO_ENGINE_BUILD:-$BUILD}
ROUNDS=${1:-5}
shift || true

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON \
    -DPELKO_TESTS=OFF >/dev/null
cmake --build "$BUILD" >/dev/null || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }
for tool in curl python3 base64 pkg-config cc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (make bench installs the comparison tools)" >&2; exit 2; }
done
pkg-config --exists gmime-3.0 || { echo "needs libgmime-3.0-dev (make bench installs it)" >&2; exit 2; }

BENCH_NAME=compare-all
. "$ROOT/bench/peers_common.sh"
cc -O2 -o "$WORK/mime_gmime_compare" "$ROOT/bench/mime_gmime_compare.c" $(pkg-config --cflags --libs gmime-3.0)

PELKO_ROOT=$ROOT PELKO_BENCH=$BUILD PELKO_ENGINE=$ENGINE PELKO_WORK=$WORK PELKO_PEERS=$PEERS \
  PELKO_GMIME=$WORK/mime_gmime_compare PELKO_ROUNDS=$ROUNDS PELKO_CASES="$*" \
  python3 "$ROOT/bench/compare_all.py"

# What the MIME benchmarks share (sourced by mime_compare.sh and
# mime_utf8_compare.sh): the sizes, the work folder, GMime 3, the engine's
# benchmark build and the GMime program.  Sets root, work, attach_mb, mails, build.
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

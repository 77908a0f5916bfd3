#!/bin/sh
# Codec throughput beside the usual tools, on the same data in the same run:
# Base64 encoding and decoding of 64 MiB against GNU coreutils base64, and
# Shift_JIS to ISO-2022-JP of 64 MiB of Japanese text against iconv.
#
#   bench/codec_compare.sh [BENCH_BUILD_DIR]   (default: build-bench, made by `make bench`)
#
# Figures are MB/s of binary data (Base64) or of Shift_JIS input (ISO-2022-JP).
# "in memory" is the engine's call alone; "process" is a whole run of a
# program that reads the file, converts it and writes the result, as the
# command-line tools do.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
bench=$build/bench
for tool in "$bench/codec_base64_bench" "$bench/codec_iso2022jp_bench"; do
    [ -x "$tool" ] || { echo "missing $tool: run 'make bench' first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pelko-codec-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

mib=64
bytes=$((mib * 1048576))
head -c "$bytes" /dev/urandom > "$work/data.bin"
base64 < "$work/data.bin" > "$work/data.b64"          # 76-column lines, as in mail
"$bench/codec_iso2022jp_bench" make "$work/text.sjis" "$mib"

# Seconds of one whole run of a command (best of three).
seconds() {
    best=
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        "$@" > /dev/null
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%8.1f MB/s", n / 1000000 / s }'; }

echo "== Base64, $mib MiB of random bytes =="
"$bench/codec_base64_bench" encode "$work/data.bin" | sed 's/^/engine in memory: /'
echo "engine process:   encode  $(rate "$bytes" "$(seconds "$bench/codec_base64_bench" encode "$work/data.bin" --reps 1 --out /dev/null)")"
echo "coreutils base64: encode  $(rate "$bytes" "$(seconds sh -c "base64 -w0 < '$work/data.bin'")")"
"$bench/codec_base64_bench" decode "$work/data.b64" | sed 's/^/engine in memory: /'
echo "engine process:   decode  $(rate "$bytes" "$(seconds "$bench/codec_base64_bench" decode "$work/data.b64" --reps 1 --out /dev/null)")"
echo "coreutils base64: decode  $(rate "$bytes" "$(seconds sh -c "base64 -d < '$work/data.b64'")")"

sjis=$(wc -c < "$work/text.sjis")
echo "== Shift_JIS to ISO-2022-JP, $mib MiB of mixed Japanese text =="
"$bench/codec_iso2022jp_bench" run "$work/text.sjis" | sed 's/^/in memory: /'
echo "engine process: $(rate "$sjis" "$(seconds "$bench/codec_iso2022jp_bench" run "$work/text.sjis" --reps 1 --out /dev/null)")"
echo "iconv process:  $(rate "$sjis" "$(seconds iconv -f CP932 -t ISO-2022-JP "$work/text.sjis")")"

#!/bin/sh
# UTF-8 decoding benchmark: GET on a UTF-8 mail of ATTACH_MB megabytes (a
# UTF-8 body and five attachments named in RFC 2231 form) and QUICK1 over
# MAILS UTF-8 mails, with the engine in its default mode and in the UTF-8
# mode, GMime 3 (its text converted to UTF-8) and Python's email (policy
# default, text read as str), in the same run.
# Usage: bench/mime_utf8_compare.sh [WORKDIR]  (BENCH_BUILD: the build folder)
set -eu
. "$(dirname "$0")/mime_bench_setup.sh"
python3 "$root/bench/bench_utf8_mails.py" "$work" "$attach_mb" "$mails"

for tool in default utf8 gmime python; do
    out="$work/out-utf8-$tool"
    rm -rf "$out" && mkdir -p "$out"
    case $tool in
        default) "$build/bench/mime_decode_bench" get "$work/utf8-big.eml" "$out" ;;
        utf8) PELKO_TEXT_MODE=2 "$build/bench/mime_decode_bench" get "$work/utf8-big.eml" "$out" ;;
        gmime) "$work/mime_gmime_compare" get "$work/utf8-big.eml" "$out" ;;
        python) python3 "$root/bench/mime_python_compare.py" --decode get "$work/utf8-big.eml" "$out" ;;
    esac
    # Every mode writes the five files (named in UTF-8 on disk).
    for n in 0 1 2 3 4; do
        cmp -s "$out/資料-$n.bin" "$work/utf8-att-$n.bin" || echo "$tool: attachment $n differs or is missing"
    done
done
for tool in default utf8 gmime python; do
    case $tool in
        default) "$build/bench/mime_decode_bench" quick1 "$work/utf8-mails" ;;
        utf8) PELKO_TEXT_MODE=2 "$build/bench/mime_decode_bench" quick1 "$work/utf8-mails" ;;
        gmime) "$work/mime_gmime_compare" quick1 "$work/utf8-mails" ;;
        python) python3 "$root/bench/mime_python_compare.py" --decode quick1 "$work/utf8-mails" ;;
    esac
done

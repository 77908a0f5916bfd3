#!/bin/sh
# Decoding benchmark: GET on a mail with a 100 MB base64 attachment, and
# QUICK1 over a folder of 10,000 ordinary mails, with the engine, GMime 3 and
# Python's email package in the same run.  Usage: bench/mime_compare.sh [WORKDIR]
# (ATTACH_MB and MAILS change the sizes; BENCH_BUILD the build folder).
set -eu
. "$(dirname "$0")/mime_bench_setup.sh"

# The mails: CR LF line ends, as saved from a mailbox.
python3 "$root/bench/bench_mails.py" "$work" "$attach_mb" "$mails"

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

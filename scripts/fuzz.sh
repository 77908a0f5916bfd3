#!/bin/sh
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for a
# bounded time on a copy of its seed corpus, with the dictionary
# tests/fuzz/<seeds>.dict when there is one: the mail decoder's targets for
# FUZZ_SECONDS (default 40), the smaller protocol parsers' targets (POP3,
# SMTP and FTP texts, server fields with their TLS and bracketed IPv6 forms,
# EPSV replies and EPRT lines, the batch's control-file lines, RFC 2231
# parameters and charset labels, SASL challenges) for
# FUZZ_PROTOCOL_SECONDS (default 20).
# Fails when a target finds a crash, a leak or a sanitizer report.
set -eu
cd "$(dirname "$0")/.."
decoder_seconds=${FUZZ_SECONDS:-40}
protocol_seconds=${FUZZ_PROTOCOL_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELKO_FUZZ=ON -DPELKO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_targets

work=$(mktemp -d "${TMPDIR:-/tmp}/pelko-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
run() {  # target seed-folder seconds
    seconds=$3
    mkdir -p "$work/$1"
    cp -r "tests/fuzz/corpus/$2/." "$work/$1/"
    dict=
    [ -f "tests/fuzz/$2.dict" ] && dict="-dict=$PWD/tests/fuzz/$2.dict"
    echo "fuzz: $1 for ${seconds}s"
    # An undefined-behaviour report stops the target like a crash does.
    if ! (cd "$work" && TMPDIR="$work" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$OLDPWD/build-fuzz/fuzz/$1" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 $dict "$work/$1" \
            >"$work/$1.log" 2>&1); then
        tail -n 60 "$work/$1.log"
        mkdir -p build-fuzz/crashes
        cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build-fuzz/crashes/ 2>/dev/null || true
        echo "fuzz: $1 FAILED (inputs in build-fuzz/crashes/)"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$work/$1.log" | tail -n 2
    fi
}
run mime_pmime_fuzz pmime "$decoder_seconds"
run codec_header_date_fuzz header "$decoder_seconds"
run pop3_message_stream_fuzz pop3_message_stream "$protocol_seconds"
run pop3_request_fuzz pop3_request "$protocol_seconds"
run smtp_request_fuzz smtp_request "$protocol_seconds"
run smtp_compose_fuzz smtp_compose "$protocol_seconds"
run ftp_text_fuzz ftp_text "$protocol_seconds"
run ftp_extended_fuzz ftp_extended "$protocol_seconds"
run net_server_field_fuzz server_field "$protocol_seconds"
run smtp_batch_lines_fuzz batch_lines "$protocol_seconds"
run mime_extended_params_fuzz extended_params "$protocol_seconds"
run sasl_challenge_fuzz sasl_challenge "$protocol_seconds"
run imap_response_fuzz imap_response "$protocol_seconds"
exit $status

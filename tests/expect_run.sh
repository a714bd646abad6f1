#!/usr/bin/env bash
# expect_run.sh STATUS PATTERN COMMAND...: runs COMMAND, passes when it exits
# with STATUS and its combined output contains the extended regex PATTERN.
want_status=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
status=$?
if [ "$status" -ne "$want_status" ]; then
    printf '%s\n' "$out" | tail -20
    echo "expected exit status $want_status, got $status"
    exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    printf '%s\n' "$out" | tail -20
    echo "expected output matching: $pattern"
    exit 1
fi
printf '%s\n' "$out" | grep -E -- "$pattern" | head -3

#!/bin/bash
# Runs PROGRAM in a changed environment and passes when it fails to start with MESSAGE on stderr:
# exit status 1, not a crash (no signal), the message, none of the --not texts, and no more than
# a few lines (Qt repeating itself is a fault too).
# usage: expect_start_failure.sh PROGRAM MESSAGE [NAME=VALUE | --unset=NAME | --not=TEXT]...
program=$1
message=$2
shift 2
unsets=""
sets=""
nots=()
for change in "$@"; do
    case $change in
        --unset=*) unsets="$unsets -u ${change#--unset=}" ;;
        --not=*) nots+=("${change#--not=}") ;;
        *) sets="$sets $change" ;;
    esac
done
output=$(env $unsets $sets timeout -k 5 20 "$program" 2>&1)
status=$?
echo "$output"
if [ "$status" -eq 0 ]; then
    echo "FAIL: the program started (exit 0) where it should have refused"
    exit 1
fi
if [ "$status" -eq 124 ]; then
    echo "FAIL: the program was still running after 20 s"
    exit 1
fi
if [ "$status" -gt 128 ]; then
    echo "FAIL: the program died of signal $((status - 128)) instead of refusing to start"
    exit 1
fi
if [ "$status" -ne 1 ]; then
    echo "FAIL: exit status $status, expected 1"
    exit 1
fi
case $output in
    *"$message"*) ;;
    *) echo "FAIL: no \"$message\" in what it said"; exit 1 ;;
esac
for text in "${nots[@]}"; do
    case $output in
        *"$text"*) echo "FAIL: it said \"$text\""; exit 1 ;;
    esac
done
lines=$(printf '%s\n' "$output" | wc -l)
if [ "$lines" -gt 3 ]; then
    echo "FAIL: $lines lines on stderr, expected one message"
    exit 1
fi
echo "refused to start with exit 1, as expected"

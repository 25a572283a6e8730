#!/bin/sh
# Runs PROGRAM in a changed environment and passes when it fails to start with MESSAGE on stderr:
# a non-zero exit, not a crash (no signal), and the message.
# usage: expect_start_failure.sh PROGRAM MESSAGE [NAME=VALUE | --unset=NAME]...
program=$1
message=$2
shift 2
unsets=""
sets=""
for change in "$@"; do
    case $change in
        --unset=*) unsets="$unsets -u ${change#--unset=}" ;;
        *) sets="$sets $change" ;;
    esac
done
output=$(env $unsets $sets "$program" 2>&1)
status=$?
echo "$output"
if [ "$status" -eq 0 ]; then
    echo "FAIL: the program started (exit 0) where it should have refused"
    exit 1
fi
if [ "$status" -gt 128 ]; then
    echo "FAIL: the program died of signal $((status - 128)) instead of refusing to start"
    exit 1
fi
case $output in
    *"$message"*) echo "refused to start with exit $status, as expected" ;;
    *) echo "FAIL: no \"$message\" in what it said"; exit 1 ;;
esac

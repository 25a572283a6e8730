#!/usr/bin/env bash
# The skip rule is one rule in three languages: for each value of CI, skip.sh, skip.py and skip.mjs
# must end with the same status (77 skipped, 1 failed) and name the reason.
# usage: skip_rule_test.sh PYTHON [NODE]   (without NODE the Node helper is not checked)
set -u
here=$(cd "$(dirname "$0")" && pwd)
python=$1
node=${2:-}
reason="frobnicator is not installed"
failures=0

run() {  # run LANGUAGE: the helper of that language, ending the process with its status
  case "$1" in
    sh) "$here/skip.sh" "$reason" ;;
    sourced) bash -c 'source "$1/skip.sh"; skip_or_fail "$2"; echo "went on after skip_or_fail"' \
               _ "$here" "$reason" ;;
    python) "$python" "$here/skip.py" "$reason" ;;
    node) "$node" --input-type=module -e "import { skipOrFail } from '$here/skip.mjs';
             skipOrFail('$reason'); console.log('went on after skipOrFail');" ;;
  esac
}

# CI value (unset: -), expected status, expected first word
for case in "- 77 SKIPPED" "true 1 FAILED" "1 77 SKIPPED" "false 77 SKIPPED" "TRUE 77 SKIPPED"; do
  read -r value want word <<<"$case"
  languages=(sh sourced python)
  [ -n "$node" ] && languages+=(node)
  for language in "${languages[@]}"; do
    out=$(
      if [ "$value" = - ]; then unset CI; else export CI=$value; fi
      run "$language" 2>&1
    )
    status=$?
    if [ "$status" != "$want" ] || [[ "$out" != "$word: $reason"* ]] || [[ "$out" == *"went on"* ]]
    then
      echo "CI=$value, $language: status $status (want $want), output: $out"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] && echo "the skip rule holds in every language for every value of CI"
[ "$failures" -eq 0 ]

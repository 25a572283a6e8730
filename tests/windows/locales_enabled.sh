#!/bin/bash
# Passes when each LOCALE is enabled in /etc/locale.gen: an upgrade of libc or locales rebuilds the
# locale archive from that file and drops every locale it does not list. Skipped where there is no
# such file (not Debian).
# usage: locales_enabled.sh LOCALE...
[ -f /etc/locale.gen ] || exec "$(dirname "$0")/../ci/skip.sh" "no /etc/locale.gen (not Debian)"
status=0
for locale in "$@"; do
    # An entry is "NAME CHARSET", e.g. "ja_JP.UTF-8 UTF-8"; a leading # turns it off.
    if ! awk -v name="$locale" '$1 == name { found = 1 } END { exit !found }' /etc/locale.gen; then
        echo "FAIL: $locale is not enabled in /etc/locale.gen; the next upgrade of the locales" \
            "drops it (scripts/setup windows enables it)"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "enabled in /etc/locale.gen: $*"
exit "$status"

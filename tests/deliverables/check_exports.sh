#!/bin/sh
# Each deliverable exports its facades, their callback interfaces and the terminal-information
# interface, and nothing of the framework it carries.
allowed='CKorvFtdcTraderApi|CKorvFtdcTraderSpi|CKorvFtdcMduserApi|CKorvFtdcMduserSpi|varno_deep_supervise::CDeepSuperviseUserApi'
status=0
for lib in "$@"; do
    bad=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
          | grep -v -E "$allowed" | grep -v -E '^(_init|_fini)$')
    if [ -n "$bad" ]; then
        echo "$lib exports more than its interface:"
        echo "$bad"
        status=1
    fi
done
exit $status

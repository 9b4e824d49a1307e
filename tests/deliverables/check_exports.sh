#!/bin/sh
# Each deliverable exports its facades, their callback interfaces and the terminal-information
# interface, and nothing of the framework it carries.
allowed='CKorvFtdcTraderApi|CKorvFtdcTraderSpi|CKorvFtdcMduserApi|CKorvFtdcMduserSpi|varno_deep_supervise::CDeepSuperviseUserApi'
# An application must find these in either library.
required='varno_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()
varno_deep_supervise::CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(varno_deep_supervise::CDeepSuperviseUserApi*)
vtable for varno_deep_supervise::CDeepSuperviseUserApi
typeinfo for varno_deep_supervise::CDeepSuperviseUserApi'
status=0
for lib in "$@"; do
    names=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
    bad=$(printf '%s\n' "$names" | grep -v -E "$allowed" | grep -v -E '^(_init|_fini)$')
    if [ -n "$bad" ]; then
        echo "$lib exports more than its interface:"
        echo "$bad"
        status=1
    fi
    missing=$(printf '%s\n' "$required" | while IFS= read -r name; do
        printf '%s\n' "$names" | grep -q -x -F "$name" || echo "$name"
    done)
    if [ -n "$missing" ]; then
        echo "$lib does not export:"
        echo "$missing"
        status=1
    fi
done
exit $status

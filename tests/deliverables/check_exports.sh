#!/bin/sh
# Usage: check_exports.sh <trading library> <market-data library>
# Each library exports its own facade and callback interface, the terminal-information interface
# and the C functions that tell its own threads and through which the two libraries meet, and
# nothing else: none of the framework it carries, nor the other library's facade.
# An application must find these in either library.
required_ds='varno_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()
varno_deep_supervise::CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(varno_deep_supervise::CDeepSuperviseUserApi*)
vtable for varno_deep_supervise::CDeepSuperviseUserApi
typeinfo for varno_deep_supervise::CDeepSuperviseUserApi'
status=0

# check LIB FACADE SPI FACTORY THREAD-QUESTION MEETING
check() {
    lib=$1
    allowed="^(((typeinfo|typeinfo name|vtable) for )?($2|$3|varno_deep_supervise::CDeepSuperviseUserApi)(::|$)|$5$|$6$)"
    names=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' \
            | grep -v -E '^(_init|_fini)$')
    bad=$(printf '%s\n' "$names" | grep -v -E "$allowed" | grep -v '^$')
    if [ -n "$bad" ]; then
        echo "$lib exports more than its interface:"
        echo "$bad"
        status=1
    fi
    missing=$(printf '%s\n' "$2::$4(char const*)" "$2::GetVersion(int&, int&)" "$5" "$6" "$required_ds" \
              | while IFS= read -r name; do
                    printf '%s\n' "$names" | grep -q -x -F "$name" || echo "$name"
                done)
    if [ -n "$missing" ]; then
        echo "$lib does not export:"
        echo "$missing"
        status=1
    fi
}

check "$1" CKorvFtdcTraderApi CKorvFtdcTraderSpi CreateFtdcTraderApi korvtraderapi_owns_calling_thread \
      korvtraderapi_meet_copy
check "$2" CKorvFtdcMduserApi CKorvFtdcMduserSpi CreateFtdcMduserApi korvmduserapi_owns_calling_thread \
      korvmduserapi_meet_copy
exit $status

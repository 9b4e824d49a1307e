#!/bin/sh
# The count of tests run at once follows the CPUs the process may use, unless KORV_TEST_JOBS
# says otherwise. Arguments: cmake and the slots module.
cmake=$1
module=$2
taskset=$(command -v taskset) || { echo "no taskset to limit the CPUs with"; exit 77; }
# One CPU that this process may run on, whatever the machine or the job allows.
cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
status=0

expect() {
    wanted=$1
    shift
    got=$("$@" 2>&1)
    if [ "$got" != "$wanted" ]; then
        echo "$*: $got, not $wanted"
        status=1
    fi
}

expect 1 env -u KORV_TEST_JOBS taskset -c "$cpu" "$cmake" -P "$module"
expect 5 env KORV_TEST_JOBS=5 taskset -c "$cpu" "$cmake" -DKORV_TEST_JOBS=3 -P "$module"
expect 3 env -u KORV_TEST_JOBS taskset -c "$cpu" "$cmake" -DKORV_TEST_JOBS=3 -P "$module"
expect "$(nproc)" env -u KORV_TEST_JOBS "$cmake" -P "$module"
# Without nproc on the path the machine's cores are counted.
cores=$(env -u KORV_TEST_JOBS PATH=/nonexistent "$taskset" -c "$cpu" "$cmake" -P "$module" 2>&1)
case $cores in
'' | *[!0-9]* | 0*) echo "without nproc: $cores"; status=1 ;;
esac
if env KORV_TEST_JOBS=many "$cmake" -P "$module" >/dev/null 2>&1; then
    echo "KORV_TEST_JOBS=many was taken"
    status=1
fi
exit $status

# Phase timings of one run. Sourced, not run (scripts/common.sh sources it; so does
# tests/fuzz/run-fuzzers).
#
#   phase <name> <command...>
#
# runs the command and, when QUILM_PHASE_FILE is set, appends one line to that file:
#   <name> TAB <start, seconds since the epoch> TAB <wall s> TAB <user CPU s> TAB <system CPU s> TAB <exit status>
# The CPU times are those of the command and of every process it waited for, so they measure work
# done whatever the machine's load, where the wall time does not. A phase run inside another one is
# named <outer>/<inner> (the prefix reaches child processes through QUILM_PHASE_PREFIX), and its
# times are part of the outer one's. scripts/phase-times prints the file as a table.
#
# A command that fails stops the script under `set -e` as it did before, unrecorded; within an
# `if`, `||` or `&&` its status is recorded and returned.

# _phase_cpu_ticks <variable>: sets it to the CPU ticks used so far by this shell and its
# waited-for children, "<user> <system>" (not through $(...), whose subshell is another process)
_phase_cpu_ticks() {
    local var=$1 stat
    read -r stat <"/proc/$BASHPID/stat"
    stat=${stat##*) }   # the fields after "(command)", which may hold spaces
    # shellcheck disable=SC2086
    set -- $stat
    # fields 14-17 of the whole line (utime stime cutime cstime) are 12-15 after "(command)"
    printf -v "$var" '%s %s' "$(( ${12} + ${14} ))" "$(( ${13} + ${15} ))"
}

phase() {
    local name=$1
    shift
    if [ -z "${QUILM_PHASE_FILE:-}" ]; then
        "$@"
        return
    fi
    local outer=${QUILM_PHASE_PREFIX:-}
    local start end cpu0 cpu1 status
    start=$(date +%s.%N)
    _phase_cpu_ticks cpu0
    export QUILM_PHASE_PREFIX="$outer$name/"
    "$@"
    status=$?
    export QUILM_PHASE_PREFIX="$outer"
    end=$(date +%s.%N)
    _phase_cpu_ticks cpu1
    # shellcheck disable=SC2086
    set -- $cpu0 $cpu1
    local hz; hz=$(getconf CLK_TCK)
    awk -v n="$outer$name" -v s="$start" -v e="$end" -v u=$(( $3 - $1 )) -v y=$(( $4 - $2 )) -v hz="$hz" -v rc="$status" \
        'BEGIN { printf "%s\t%.3f\t%.1f\t%.1f\t%.1f\t%d\n", n, s, e - s, u / hz, y / hz, rc }' >>"$QUILM_PHASE_FILE"
    return $status
}

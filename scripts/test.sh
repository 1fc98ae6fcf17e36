#!/usr/bin/env bash
# Everything from a fresh machine to a verdict: installs the packages, configures and builds both builds,
# runs every test (Linux natively with sanitizers, Windows under Wine), runs each fuzz target for a
# bounded time and runs the benchmarks once. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

fuzz_seconds="${ORVIK_FUZZ_SECONDS:-30}"
jobs=$(nproc)

# Each section's processor time (user and system, its children's) goes into the summary.
# (times must run in this shell, not in a pipe's or a substitution's subshell, to see the children.)
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
cpu_seconds() { awk 'END { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } print t }' "$cpu_file"; }
phase=""
phase_start=0
cpu_summary=()
section() {
    local now
    times >"$cpu_file"
    now=$(cpu_seconds)
    if [ -n "$phase" ]; then
        cpu_summary+=("$(awk -v a="$phase_start" -v b="$now" -v n="$phase" 'BEGIN { printf "cpu %s: %.1f min", n, (b - a) / 60 }')")
    fi
    phase=$1
    phase_start=$now
    printf '\n=== %s ===\n' "$1"
}

section "setup"
scripts/setup.sh

summary=()
passed=0
failed=0
# With a third argument, written after the result, the failures are not counted: a run again counts them.
record() { # name, log file[, note]
    local line
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1 || true)
    summary+=("$1: ${line:-no result}${3:+; $3}")
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        [[ -n ${3:-} ]] || failed=$((failed + BASH_REMATCH[1]))
        passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    fi
}

status=0

# A build that runs beside a test phase, at the lowest priority: the tests keep every processor cycle
# they ask for, and the build takes what they leave while they wait (on Wine, on timers, on each other).
# Its output and processor time are shown when it is awaited (bash collects a job's time when the job ends,
# so the time counts in the phase in which it ended); a failed build ends the run, as in the foreground.
build_beside() { # name, commands...
    local name=$1
    shift
    mkdir -p build
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        code=0
        "$@" >"build/$name.log" 2>&1 || code=$?
        times >"build/$name.cpu"
        echo "$code" >"build/$name.status"
    ) &
    echo $! >"build/$name.pid"
}
await_build() { # name
    local name=$1
    wait "$(cat "build/$name.pid")" || true
    cat "build/$name.log"
    cpu_summary+=("$(awk -v n="$name" 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
        printf "cpu %s (beside the tests, counted in the phase in which it ended): %.1f min", n, t / 60 }' "build/$name.cpu")")
    if [ "$(cat "build/$name.status")" != 0 ]; then
        echo "$name failed"
        exit 1
    fi
}
windows_build() {
    scripts/wine-prefix.sh && cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"
}
fuzz_build() {
    cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"
}
# The optimised build that scripts/run-host.sh also uses; only what the benchmarks need.
release_build() {
    cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target OrvikBenchmarks
}

section "linux: configure and build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
section "linux: tests, the windows build beside them"
build_beside "windows build" windows_build
ctest --preset linux -j "$jobs" 2>&1 | tee build/linux/ctest.log || status=1
record linux build/linux/ctest.log
await_build "windows build"

# The Windows tests wait on Wine and on timers more than they compute: the fuzz build and the optimised build
# take that time. The optimised build goes on beside the fuzz targets, which leave it a core when fewer
# targets than cores are left; the benchmarks wait for it, and run alone.
section "windows: tests under Wine, the fuzz and optimised builds beside them"
build_beside "fuzz build" fuzz_build
build_beside "release build" release_build
if ctest --preset windows -j "$jobs" 2>&1 | tee build/windows/ctest.log; then
    record windows build/windows/ctest.log
else
    # Now and then Wine itself ends a test program that is ending, with a code of its own and the output it
    # had not yet handed over lost (a race inside Wine at process exit): the tests that failed run once
    # more, one at a time. The summary names those that passed only then; one that fails again fails the run.
    failing=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' build/windows/ctest.log | tr '\n' ' ')
    record windows build/windows/ctest.log "failed: ${failing:-?}"
    ctest --preset windows --rerun-failed -j 1 2>&1 | tee build/windows/ctest-again.log || status=1
    record "windows, the failed tests run again" build/windows/ctest-again.log
fi
await_build "fuzz build"

section "fuzz: ${fuzz_seconds} s per target, ${jobs} at a time"
# Each target runs for a bounded time from its kept corpus (read only), no more of them at once than there
# are cores, so every target has a core to itself for its whole time (the optimised build beside them, at
# the lowest priority, takes only a core they leave). What they find goes to build/fuzz/corpus/<name>, which
# scripts/fuzz-merge.sh merges into the kept corpus. An input that runs for 25 s counts as a hang, so the
# phase always ends. Only the targets are waited for here, not the build beside them.
fuzz_names=()
fuzz_pids=()
for fuzzer in build/fuzz/Tests/Fuzz/*Fuzzer; do
    name=$(basename "$fuzzer")
    fuzz_names+=("$name")
    corpus="build/fuzz/corpus/$name"
    rm -f "build/fuzz/$name.status"
    mkdir -p "$corpus"
    kept=()
    if [ -d "Tests/Fuzz/Corpus/$name" ]; then kept=("Tests/Fuzz/Corpus/$name"); fi
    if ((${#fuzz_pids[@]} >= jobs)); then
        ended=""
        wait -n -p ended "${fuzz_pids[@]}" || true
        still=()
        for pid in "${fuzz_pids[@]}"; do
            if [ "$pid" != "$ended" ]; then still+=("$pid"); fi
        done
        fuzz_pids=("${still[@]}")
    fi
    (
        code=0
        "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=1024 -print_final_stats=1 \
            -artifact_prefix="build/fuzz/$name-" "$corpus" "${kept[@]}" >"build/fuzz/$name.log" 2>&1 || code=$?
        echo "$code" >"build/fuzz/$name.status"
    ) &
    fuzz_pids+=($!)
done
wait "${fuzz_pids[@]}" || true
for name in "${fuzz_names[@]}"; do
    corpus="build/fuzz/corpus/$name"
    if [ "$(cat "build/fuzz/$name.status" 2>/dev/null)" = 0 ]; then
        executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$name.log" | tail -n 1)
        summary+=("fuzz $name: clean for ${fuzz_seconds} s, ${executed:-?} inputs executed ($(ls "$corpus" | wc -l) new inputs in $corpus)")
        passed=$((passed + 1))
    else
        tail -n 40 "build/fuzz/$name.log"
        summary+=("fuzz $name: FAILED (see build/fuzz/$name.log)")
        failed=$((failed + 1))
        status=1
    fi
done

section "benchmarks"
await_build "release build"
# That build leaves warnings as warnings for run-host.sh's users, whose compiler may differ; here one fails
# the run as in the other builds.
if grep -q 'warning:' "build/release build.log"; then
    echo "the optimised build printed warnings"
    summary+=("release build: FAILED, it printed warnings (see build/release build.log)")
    status=1
fi
for benchmark in build/release/Benchmarks/*Benchmark; do
    "$benchmark" --benchmark_min_time=0.2 --benchmark_color=false || status=1
done
build/release/host/CubaseBridgeBenchmark --benchmark_min_time=0.2 --benchmark_color=false || status=1
python3 Benchmarks/host_load.py build/release/host || status=1

section "summary"
printf '%s\n' "${cpu_summary[@]}"
times >"$cpu_file"
echo "cpu total: $(awk -v t="$(cpu_seconds)" 'BEGIN { printf "%.1f", t / 60 }') min"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed"
exit $status

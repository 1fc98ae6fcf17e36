#!/usr/bin/env bash
# Keeps what fuzzing found: merges each target's grown corpus (build/fuzz/corpus/<name>, left by
# scripts/test.sh) into its kept corpus (Tests/Fuzz/Corpus/<name>) with libFuzzer's -merge=1, which adds
# only the inputs that reach coverage the kept corpus does not, smallest first. Commit what it adds.
# Needs the fuzz build (cmake --preset fuzz && cmake --build --preset fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

for fuzzer in build/fuzz/Tests/Fuzz/*Fuzzer; do
    name=$(basename "$fuzzer")
    grown="build/fuzz/corpus/$name"
    kept="Tests/Fuzz/Corpus/$name"
    if [ ! -d "$grown" ] || [ -z "$(ls -A "$grown")" ]; then
        echo "$name: no grown corpus"
        continue
    fi
    mkdir -p "$kept"
    before=$(ls "$kept" | wc -l)
    "$fuzzer" -merge=1 -rss_limit_mb=1024 "$kept" "$grown" >"build/fuzz/$name-merge.log" 2>&1 || {
        tail -n 20 "build/fuzz/$name-merge.log"
        echo "$name: merge failed (see build/fuzz/$name-merge.log)"
        exit 1
    }
    echo "$name: $(($(ls "$kept" | wc -l) - before)) inputs added to $kept"
done

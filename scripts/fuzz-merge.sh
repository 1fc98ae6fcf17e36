#!/usr/bin/env bash
# Keeps what fuzzing found, and no more: merges each target's kept corpus (Tests/Fuzz/Corpus/<name>) and
# its grown corpus (build/fuzz/corpus/<name>, left by scripts/test.sh, when there is one) with libFuzzer's
# -merge=1 into a fresh folder, which then replaces the kept corpus: the result reaches all the coverage
# of both with only the inputs that add some, smallest first, so every fuzz run loads a small corpus.
# Named seeds are kept as they are.
# Commit what changes. Needs the fuzz build (cmake --preset fuzz && cmake --build --preset fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

for fuzzer in build/fuzz/Tests/Fuzz/*Fuzzer; do
    name=$(basename "$fuzzer")
    grown="build/fuzz/corpus/$name"
    kept="Tests/Fuzz/Corpus/$name"
    merged="build/fuzz/merged/$name"
    sources=()
    if [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ]; then sources+=("$kept"); fi
    if [ -d "$grown" ] && [ -n "$(ls -A "$grown")" ]; then sources+=("$grown"); fi
    if [ ${#sources[@]} -eq 0 ]; then
        echo "$name: no corpus"
        continue
    fi
    rm -rf "$merged"
    mkdir -p "$merged"
    "$fuzzer" -merge=1 -rss_limit_mb=1024 "$merged" "${sources[@]}" >"build/fuzz/$name-merge.log" 2>&1 || {
        tail -n 20 "build/fuzz/$name-merge.log"
        echo "$name: merge failed (see build/fuzz/$name-merge.log)"
        exit 1
    }
    # Named seeds (fixtures that once exposed a fault, hand-made examples) stay under their names; only the
    # inputs libFuzzer named by their content hash are replaced by the merge's.
    if [ -d "$kept" ]; then
        for seed in "$kept"/*; do
            if ! [[ $(basename "$seed") =~ ^[0-9a-f]{40}$ ]]; then
                rm -f "$merged/$(sha1sum "$seed" | cut -c1-40)"
                cp "$seed" "$merged/"
            fi
        done
    fi
    before=$(if [ -d "$kept" ]; then ls "$kept" | wc -l; else echo 0; fi)
    rm -rf "$kept"
    mkdir -p "$(dirname "$kept")"
    mv "$merged" "$kept"
    echo "$name: $before kept inputs, now $(ls "$kept" | wc -l)"
done

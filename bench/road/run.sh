#!/bin/sh
# Alternates the engine's road and libvips' in separate processes, pinned to
# the same cores: `run.sh <road_bench> <folder> <threads> <rounds>`.
# Threads: CI_THREADS for the engine, VIPS_CONCURRENCY for libvips.
set -e
bench=$1; folder=$2; threads=${3:-1}; rounds=${4:-3}
cores=$(seq -s, 0 $((threads - 1)))
[ -f "$folder/in.jpg" ] || "$bench" make "$folder/in.jpg"
uptime
for divisor in 4 2; do
    for round in $(seq "$rounds"); do
        CI_THREADS=$threads taskset -c "$cores" "$bench" engine "$folder/in.jpg" "$divisor" 10
        VIPS_CONCURRENCY=$threads taskset -c "$cores" "$bench" vips "$folder/in.jpg" "$divisor" 10
    done
done

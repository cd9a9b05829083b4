#!/bin/sh
# Alternates the engine's road and libvips' in separate processes, pinned to
# the same cores: `run.sh <road_bench> <folder> <threads> <rounds>`.
# Threads: the engine as a host, nothing set (it takes the taskset's cores);
# VIPS_CONCURRENCY for libvips. Every engine render purges the caches first.
set -e
bench=$1; folder=$2; threads=${3:-1}; rounds=${4:-3}
cores=$(seq -s, 0 $((threads - 1)))
[ -f "$folder/in.jpg" ] || "$bench" make "$folder/in.jpg"
uptime
for divisor in 4 2; do
    for round in $(seq "$rounds"); do
        taskset -c "$cores" "$bench" engine "$folder/in.jpg" "$divisor" 10 purge
        VIPS_CONCURRENCY=$threads taskset -c "$cores" "$bench" vips "$folder/in.jpg" "$divisor" 10
    done
done

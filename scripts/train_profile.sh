#!/usr/bin/env bash
# The training half of the profile-guided release build.
#
#   scripts/train_profile.sh PROFILE_DIR
#
# Builds the service with execution counters in build-train/, runs
# bench/profile_workload on site/ and leaves the counts in PROFILE_DIR for a
# build configured with -DBANDSTAND_PROFILE_USE=PROFILE_DIR. The workload
# runs again only when the counting build changed; a count file is replaced
# only when its content changed, so the release build compiles again only
# the objects whose counts moved.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PROFILE=$(realpath -m "${1:?usage: $0 PROFILE_DIR}")
TRAIN=$ROOT/build-train
COUNTS=$TRAIN/counts
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$TRAIN" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBANDSTAND_TESTS=OFF \
  -DBANDSTAND_PROFILE_GENERATE="$COUNTS" -DBANDSTAND_HARDEN=ON >/dev/null
cmake --build "$TRAIN" --target profile_workload -j "$JOBS"

STAMP=$PROFILE/.trained
if [ -f "$STAMP" ] && [ ! "$TRAIN/bench/profile_workload" -nt "$STAMP" ]; then
  exit 0
fi

# Counts add up over runs: each training starts from none.
rm -rf "$COUNTS"
"$TRAIN/bench/profile_workload" "$ROOT/site" 2000

mkdir -p "$PROFILE"
for f in "$COUNTS"/*.gcda; do
  name=$(basename "$f")
  cmp -s "$f" "$PROFILE/$name" || cp "$f" "$PROFILE/$name"
done
for f in "$PROFILE"/*.gcda; do
  [ -e "$f" ] || continue
  [ -e "$COUNTS/$(basename "$f")" ] || rm -f "$f"
done
touch "$STAMP"

#!/bin/bash -eu
# Builds every fuzz target as a fuzzing fleet (OSS-Fuzz, ClusterFuzzLite)
# builds it: the fleet's $CC, $CXX, $CFLAGS, $CXXFLAGS and $LIB_FUZZING_ENGINE,
# the programs into $OUT, and beside each fuzz_<name>: its seeds
# (fuzz_<name>_seed_corpus.zip), its libFuzzer options as INI
# (fuzz_<name>.options) and its dictionary (fuzz_<name>.dict). Coverage
# feedback keeps to the firmware (fuzz/coverage-allowlist.txt). Needs neither
# GoogleTest nor the tests, images or benches.
#
# Locally, e.g. the address build:
#   export CC=clang CXX=clang++ CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only \
#     -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
#   export CXXFLAGS="$CFLAGS" LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT=/tmp/out WORK=/tmp/work
#   .clusterfuzzlite/build.sh
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
work=${WORK:-/tmp}/5074-fuzz-build
mkdir -p "$OUT"

cmake -S "$src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFW_FUZZ_FLEET=ON \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_C_FLAGS_RELEASE="" -DCMAKE_CXX_FLAGS_RELEASE="" \
  -DFW_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$work" -j "${JOBS:-$(nproc)}"

for program in "$work"/fuzz/fuzz_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  target=${name#fuzz_}
  cp "$program" "$OUT/"
  # Seeds: the target's corpus folder (nand_upgrade's links to nand's).
  seeds="$src/fuzz/corpus/$target"
  if [ -d "$seeds" ]; then
    rm -f "$OUT/${name}_seed_corpus.zip"
    (cd "$seeds"/ && zip -q -j "$OUT/${name}_seed_corpus.zip" ./*)
  fi
  # Options: the repository's "-key=value" flags as libFuzzer's INI section;
  # the dictionary goes beside the program under the program's name.
  options="$src/fuzz/$target.options"
  {
    echo "[libfuzzer]"
    if [ -f "$options" ]; then
      for flag in $(cat "$options"); do
        key=${flag#-}
        key=${key%%=*}
        value=${flag#*=}
        if [ "$key" = dict ]; then
          value=$name.dict
        fi
        echo "$key = $value"
      done
    fi
  } > "$OUT/$name.options"
  dict=$(sed -n 's/.*-dict=@FUZZ@\/\([^ ]*\).*/\1/p' "$options" 2>/dev/null || true)
  if [ -n "$dict" ]; then
    cp "$src/fuzz/$dict" "$OUT/$name.dict"
  elif [ -f "$src/fuzz/$target.dict" ]; then
    cp "$src/fuzz/$target.dict" "$OUT/$name.dict"
  fi
done

#!/bin/sh
# The instruction-count bench: runs the scenario program under qemu-arm's
# ARM926 with one instruction per translation block and the execution log
# filtered to the firmware's code, then attributes the logged instructions.
# usage: run.sh SCENARIO MAP ATTRIBUTE NM OUTDIR
set -eu
scenario=$1 map=$2 attribute=$3 nm=$4 out=$5
qemu="qemu-arm -cpu arm926"
mkdir -p "$out"
"$nm" -n -S -C --defined-only "$scenario" >"$out/symbols.txt"
ranges=$($qemu "$attribute" ranges "$map" "$out/symbols.txt")
$qemu -singlestep -d exec,nochain -dfilter "$ranges" -D "$out/exec.log" "$scenario" >"$out/labels.txt"
$qemu "$attribute" report "$map" "$out/symbols.txt" "$out/exec.log" "$out/labels.txt" >"$out/report.txt"
rm -f "$out/exec.log"
cat "$out/report.txt"

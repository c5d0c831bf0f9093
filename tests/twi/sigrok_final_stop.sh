#!/bin/sh
# The runner's two-wire capture read by sigrok's I2C decoder: every START of
# the boot's EEPROM reads has its STOP, the last one included, and the
# decoder's last word is that STOP. Skipped (77) without sigrok-cli.
# usage: sigrok_final_stop.sh RUNNER [EMULATOR...]   (the emulator's words first)
command -v sigrok-cli >/dev/null 2>&1 || { echo "sigrok-cli not installed: skipped"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/twi_sigrok.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
"$@" --twi-vcd "$dir/twi.vcd" >"$dir/console.txt" 2>&1 || { cat "$dir/console.txt"; exit 1; }
sigrok-cli -I vcd -i "$dir/twi.vcd" -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:stop >"$dir/decoded.txt" 2>&1 ||
  { cat "$dir/decoded.txt"; exit 1; }
cat "$dir/decoded.txt"
starts=$(grep -c ': Start$' "$dir/decoded.txt")
stops=$(grep -c ': Stop$' "$dir/decoded.txt")
last=$(tail -n 1 "$dir/decoded.txt")
echo "starts $starts, stops $stops, last: $last"
[ "$starts" -ge 1 ] && [ "$starts" -eq "$stops" ] && [ "${last##*: }" = "Stop" ]

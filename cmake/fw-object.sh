#!/bin/sh
# Compiler launcher for firmware objects on the host: compiles, then renames the
# object's writable data sections so the host platform can find the firmware's
# data as one range and restore it at every simulated reset (as the target's
# runtime initialises its data), and renames the few symbols the host platform
# must catch instead of the host's C library (console output, sleeping, the
# kernel image's main, the copies whose bytes the processor's cost model
# counts). Under clang's AddressSanitizer the compiler turns the copies into
# calls of its own checking routines (__asan_memcpy and its kin): those are
# renamed to forwarders of their own that count alike and copy through the
# host's (checked) library, so every build charges the copies alike. The
# string compares and, on the ARM926 (no divide instruction), the run-time
# library's division routines go through forwarders too, so that the
# instruction-count bench can tell the firmware's calls of them from the
# rest of the program's.
# usage: fw-object.sh <objcopy> <compiler> <args...>
objcopy="$1"; shift
"$@" || exit $?
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
case "$out" in *.o|*.obj) ;; *) exit 0 ;; esac
exec "$objcopy" \
  --rename-section .data=fwdata \
  --rename-section .data.rel=fwdata \
  --rename-section .data.rel.local=fwdata \
  --rename-section .bss=fwbss \
  --redefine-sym printf=fw_printf \
  --redefine-sym puts=fw_puts \
  --redefine-sym putchar=fw_putchar \
  --redefine-sym usleep=fw_usleep \
  --redefine-sym main=fw_kernel_main \
  --redefine-sym memcpy=fw_memcpy \
  --redefine-sym memmove=fw_memmove \
  --redefine-sym memset=fw_memset \
  --redefine-sym __asan_memcpy=fw_asan_memcpy \
  --redefine-sym __asan_memmove=fw_asan_memmove \
  --redefine-sym __asan_memset=fw_asan_memset \
  --redefine-sym strcmp=fw_strcmp \
  --redefine-sym strncmp=fw_strncmp \
  --redefine-sym __aeabi_uidiv=fw___aeabi_uidiv \
  --redefine-sym __aeabi_uidivmod=fw___aeabi_uidivmod \
  --redefine-sym __aeabi_idiv=fw___aeabi_idiv \
  --redefine-sym __aeabi_idivmod=fw___aeabi_idivmod \
  --redefine-sym __aeabi_uldivmod=fw___aeabi_uldivmod \
  --redefine-sym __aeabi_ldivmod=fw___aeabi_ldivmod \
  "$out"

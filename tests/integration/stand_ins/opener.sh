#!/bin/sh
# The tests' own opener, the desktop's default application for addresses, folders and the
# files the program writes: appends "opener URI" to the log named by its first argument, and
# names its standard streams after the address when they are not all on /dev/null.
log=$1
shift
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\n' ' ')
for uri in "$@"; do
  if [ "$streams" = "/dev/null /dev/null /dev/null " ]; then
    printf 'opener %s\n' "$uri" >>"$log"
  else
    printf 'opener %s (standard streams: %s)\n' "$uri" "$streams" >>"$log"
  fi
done

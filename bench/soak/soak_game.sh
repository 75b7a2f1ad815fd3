#!/bin/sh
# The soak's game, published as TALUS.exe with the build's bulk after the
# last line (the shell stops reading at exit): it runs for SOAK_GAME_SECONDS
# (default 15) and ends.
i=0
while [ $i -lt "${SOAK_GAME_SECONDS:-15}" ]; do
  sleep 1
  i=$((i + 1))
done
exit 0

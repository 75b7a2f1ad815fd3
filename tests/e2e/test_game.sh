#!/bin/sh
# The end-to-end tests' game, published as TALUS.exe: it marks that it runs,
# in the file the test names through the launcher's environment, and ends
# when the test leaves a file beside the marker (at the latest after 120 s).
marker=${TALUS_E2E_MARKER:?}
pwd > "$marker"
i=0
while [ ! -e "$marker.end" ] && [ $i -lt 1200 ]; do
  sleep 0.1
  i=$((i + 1))
done

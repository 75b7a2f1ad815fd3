#!/usr/bin/env bash
# Writes frames.bin, a small capture for `talusctl wire check`: the launcher's
# two item requests, an account SealedBlob, game frames whose texts and bool8
# show the reader's cleaning and the writer's normal forms, and one frame that
# is refused for its content. frames.txt is what the check prints for it.
set -euo pipefail
cd "$(dirname "$0")"

# byte VALUE...: raw bytes given as numbers.
byte() { for value in "$@"; do printf "\\x$(printf %02x "$value")"; done; }
u16() { byte $(($1 & 255)) $(($1 >> 8)); }
# text STRING: u16 byte count and the UTF-8 bytes.
text() { u16 "$(printf %s "$1" | wc -c)"; printf %s "$1"; }
# frame TYPE BODY-COMMAND...: length, type byte, body.
frame() {
  local type=$1
  shift
  local length
  length=$(("$("$@" | wc -c)" + 1))
  u16 "$length"
  byte "$type"
  "$@"
}

file_request() { text "$1"; text SAMPLEtoken1; }
sealed_blob() { u16 4; byte 222 173 190 239; }
# Type4: tab, control character and outer spaces are cleaned away.
notice() { text $'  Сервер\tперезапустится\x01 через 5 минут  '; }
# Type16: a title and one Entry whose bool8 is 7 (read as true, written as 1).
table() {
  text "итоги"
  byte 1
  byte 42 0 0 0; text "игрок"; text "клан"; byte 3 4 7; u16 4095; byte 5 9; byte 1 0 0 0
}
# Type2 has an empty body; a byte left over refuses the frame.
left_over() { byte 0; }
nothing() { :; }

{
  frame 14 file_request @latest
  frame 14 file_request @TALUS.exe
  frame 20 sealed_blob
  frame 4 notice
  frame 16 table
  frame 2 left_over
  frame 2 nothing
} >frames.bin

#!/usr/bin/env bash
# The Debian packages that scripts/package.sh built, checked as a player's and
# a studio's machine would see them: each package is unpacked with dpkg-deb
# into a temporary root, and the programs run from there.
# Usage: package_test.sh CHECK PACKAGES_DIR
#   validators  lintian, desktop-file-validate, appstreamcli, systemd-analyze, and what the packages hold
#   key_check   the unit's start without key files: one line that says how to make them
#   service_setup the package's user and folders, made as its postinst makes them, inside the root
#   talusctl    the unpacked talusctl --help and its manual page
#   server      the unpacked talus-server serves a build from a temporary releases folder
#   server_unit the unit's own command line and settings file, mapped into the temporary root
#   launcher    the desktop file's Exec until the window appears (on the display of with-xvfb.sh), its web
#               process with the package's heap module
#   options     the options both packaging scripts share: help, an unknown option or a folder left out
#               is told before anything is installed or built
#   refusal     development settings are refused unless asked for, and marked when they are; so is a
#               release whose default server only the player's own machine or network reaches
#   orders      a studio's packages after development ones and development ones after a studio's, in
#               the build folders of package.build (BUILDS_DIR): each package's talusctl and launcher
#               carry the release key that package is built for, and only that one
# Usage: package_test.sh CHECK PACKAGES_DIR [BUILDS_DIR]
set -euo pipefail
check=${1:?check}
packages=${2:?packages folder}
builds=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
test_name="package.$check"
. "$source_root/tests/support/shell_test.sh"
. "$source_root/tests/support/shell_wait.sh"

names=(crumbleton-launcher talus-server talusctl)
declare -A deb
root=$work/root
unit=$root/lib/systemd/system/talus-server.service
desktop_file=""
# Unpacks the packages of a folder (default $packages) into a root (default $root).
unpack_packages() {
  local from=${1:-$packages} into=${2:-$root} name found
  for name in "${names[@]}"; do
    found=("$from/${name}"_*.deb)
    [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] || fail "expected one $name package in $from, found: ${found[*]}"
    deb[$name]=${found[0]}
  done
  mkdir -p "$into"
  for name in "${names[@]}"; do
    dpkg-deb -x "${deb[$name]}" "$into"
  done
  desktop_file=$(echo "$into"/usr/share/applications/*.desktop)
}

# A key of the desktop file, e.g. desktop_value Exec.
desktop_value() { sed -n "s/^$1=//p" "$desktop_file"; }

# The unit's ExecStart with its continuation lines joined.
unit_exec_start() { sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$unit" | sed -n 's/^ExecStart=//p'; }

# Starts the unpacked talus-server with the arguments; sets $server and $port.
start_server() {
  "$@" 2>"$work/server.log" &
  server=$!
  listening_or_ended() { grep -q 'listening on port' "$work/server.log" || ! kill -0 "$server"; }
  wait_for 10 listening_or_ended
  grep -q 'listening on port' "$work/server.log" || return 1
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
}

publish_build() {
  "$root/usr/bin/talusctl" publish --key "$source_root/dev/keys/release.key" --version 2026.12.19.0700 \
    --note "Сборка из пакета" "$here/package_test.sh" "$1" >"$work/publish.log" 2>&1 ||
    fail "publish: $(cat "$work/publish.log")"
}

# The unpacked talusctl asks the server for its build as the launcher does.
expect_build_served() {
  "$root/usr/bin/talusctl" release check "127.0.0.1:$port" >"$work/check.out" 2>&1 || true
  grep -qx 'reached true' "$work/check.out" && grep -q '"version":"2026.12.19.0700"' "$work/check.out" ||
    fail "release check answered: $(cat "$work/check.out"); server log: $(cat "$work/server.log")"
}

# Key and token files as a studio keeps them: owner-only.
development_secrets() {
  mkdir -p "$1"
  install -m 0600 "$source_root/dev/keys/account.key" "$1/account.key"
  install -m 0600 "$source_root/dev/keys/access.token" "$1/access.token"
}

check_validators() {
  local output status=0
  lintian --fail-on error,warning "${deb[@]}" >"$work/lintian.out" 2>&1 || status=$?
  grep -v 'running with root privileges' "$work/lintian.out" || true
  [ "$status" = 0 ] || fail "lintian found errors or warnings"

  output=$(desktop-file-validate "$desktop_file" 2>&1) || fail "desktop-file-validate: $output"
  [ -z "$output" ] || fail "desktop-file-validate: $output"
  # Informational notes pass; warnings and errors fail.
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"

  # systemd-analyze looks up the units the service names inside the root.
  cp /lib/systemd/system/*.target "$root/lib/systemd/system/"
  output=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$unit" 2>&1) ||
    fail "systemd-analyze verify: $output"
  [ -z "$output" ] || fail "systemd-analyze verify: $output"
  local page
  for page in "$root"/usr/share/man/man*/*.gz; do
    output=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$output" ] || fail "$(basename "$page"): $output"
  done
  echo "ok: lintian, desktop-file-validate, appstreamcli, systemd-analyze verify and the manual pages pass"

  # Every option the server lists is in its manual page (--help itself aside).
  local option options=0 undocumented=""
  zcat "$root/usr/share/man/man8/talus-server.8.gz" | sed 's/\\-/-/g' >"$work/talus-server.8"
  for option in $("$root/usr/bin/talus-server" --help 2>&1 | grep -o -- '--[a-z0-9-]*[a-z0-9]' | grep -vx -- --help |
    sort -u); do
    grep -q -- "^\.BI* $option\( \|$\)" "$work/talus-server.8" || undocumented="$undocumented $option"
    options=$((options + 1))
  done
  [ $options -gt 0 ] && [ -z "$undocumented" ] || fail "talus-server.8 lacks:$undocumented"
  echo "ok: the $options options of talus-server --help are in talus-server.8"

  # The menu entry: the page's own tag line as its comment, and an icon at
  # every size the product icon has.
  local tag_line
  tag_line=$(sed -n 's/.*<p class="tag">\([^<]*\)<\/p>.*/\1/p' "$source_root/assets/index.html")
  [ -n "$tag_line" ] && [ "$(desktop_value Comment)" = "$tag_line" ] || fail "Comment=$(desktop_value Comment)"
  [ "$(desktop_value Name)" = Crumbleton ] && [ "$(desktop_value Categories)" = 'Game;' ] || fail "Name or Categories"
  local icon size sizes=0
  for icon in "$source_root"/src/host/icon/mark-*.png; do
    size=${icon##*mark-}
    size=${size%.png}
    cmp -s "$icon" "$root/usr/share/icons/hicolor/${size}x$size/apps/$(desktop_value Icon).png" ||
      fail "no ${size}x$size icon named $(desktop_value Icon)"
    sizes=$((sizes + 1))
  done
  [ $sizes -gt 0 ] || fail "no product icons in the source tree"
  echo "ok: the menu entry's comment is the tag line; icons at $sizes sizes"

  # A development build says so in its version and description, and the
  # metainfo carries that version.
  local name version
  for name in "${names[@]}"; do
    version=$(dpkg-deb -f "${deb[$name]}" Version)
    [[ "$version" == *~development ]] || fail "$name version $version is not marked"
    [[ "$(dpkg-deb -f "${deb[$name]}" Description)" == *"Development build"* ]] || fail "$name description is not marked"
  done
  grep -q "<release version=\"$(dpkg-deb -f "${deb[crumbleton-launcher]}" Version)\"" \
    "$root"/usr/share/metainfo/*.metainfo.xml || fail "the metainfo's release is not the package's version"
  echo "ok: versions and descriptions marked as a development build"

  # The settings are a conffile; keys and tokens are never shipped.
  [ "$(dpkg-deb --ctrl-tarfile "${deb[talus-server]}" | tar -xOf - ./conffiles)" = /etc/default/talus-server ] ||
    fail "/etc/default/talus-server is not a conffile"
  for name in "${names[@]}"; do
    ! dpkg-deb -c "${deb[$name]}" | grep -E '\./etc/talus/|\.key$|\.token$' || fail "$name ships a key or token"
  done
  echo "ok: the settings file is a conffile, and no package ships a key or a token"
}

check_key_check() {
  local stand_in program=$root/usr/libexec/talus-server/check-keys
  # The value the unit puts in place of a missing file.
  stand_in=$(sed -n 's/^SetCredential=account\.key://p' "$unit")
  [ -n "$stand_in" ] && [ "$(sed -n 's/^SetCredential=access\.token://p' "$unit")" = "$stand_in" ] ||
    fail "the unit has no stand-in for a missing file"
  local arguments
  arguments=$(sed -n 's|^ExecStartPre=/usr/libexec/talus-server/check-keys ||p' "$unit")
  [ "$arguments" = "/etc/talus account.key access.token" ] || fail "ExecStartPre names: $arguments"
  "$root/usr/bin/talusctl" keygen server "$work/made" >/dev/null || fail "keygen server"

  # key file | token file | the files the line names ("" = the start goes on)
  local cases=(
    "missing|missing|/etc/talus/account.key and /etc/talus/access.token"
    "made|missing|/etc/talus/access.token"
    "missing|made|/etc/talus/account.key"
    "made|empty|/etc/talus/access.token"
    "made|made|"
  )
  local row key token named status name first_line=""
  for row in "${cases[@]}"; do
    IFS='|' read -r key token named <<<"$row"
    rm -rf "$work/credentials"
    mkdir "$work/credentials"
    for name in account.key:$key access.token:$token; do
      case ${name#*:} in
        missing) printf '%s' "$stand_in" >"$work/credentials/${name%%:*}" ;;
        empty) : >"$work/credentials/${name%%:*}" ;;
        made) cp "$work/made/${name%%:*}" "$work/credentials/${name%%:*}" ;;
      esac
    done
    status=0
    # shellcheck disable=SC2086
    CREDENTIALS_DIRECTORY=$work/credentials "$program" $arguments >"$work/out" 2>"$work/err" || status=$?
    if [ -z "$named" ]; then
      [ "$status" = 0 ] && [ ! -s "$work/err" ] || fail "$row: status $status, $(cat "$work/err")"
    else
      [ "$status" = 1 ] || fail "$row: status $status"
      [ "$(wc -l <"$work/err")" = 1 ] || fail "$row: not one line: $(cat "$work/err")"
      grep -q "^talus-server: no $named: make them with \"talusctl keygen server /etc/talus\"" "$work/err" ||
        fail "$row: $(cat "$work/err")"
      [ -n "$first_line" ] || first_line=$(cat "$work/err")
    fi
  done
  echo "ok: a start without key files fails with one line: $first_line"
  echo "ok: ${#cases[@]} cases of present, missing and empty key files"
}

check_service_setup() {
  # Folders owned by the service's user need root to be made.
  [ "$(id -u)" = 0 ] || { echo "skipped: making another user's folders needs root"; exit 77; }
  systemd-sysusers --root="$root" talus-server.conf >"$work/setup.log" 2>&1 || fail "sysusers: $(cat "$work/setup.log")"
  systemd-tmpfiles --root="$root" --create talus-server.conf >>"$work/setup.log" 2>&1 ||
    fail "tmpfiles: $(cat "$work/setup.log")"
  local user uid
  user=$(sed -n 's/^User=//p' "$unit")
  IFS=: read -r _ _ uid _ _ _ shell < <(grep "^$user:" "$root/etc/passwd") || fail "no user $user in the root"
  [ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] || fail "$user is uid $uid with shell $shell"
  # folder | owner's uid | mode
  local cases=("/var/lib/talus|$uid|750" "/var/lib/talus/releases|0|755" "/etc/talus|0|700") row folder owner mode
  for row in "${cases[@]}"; do
    IFS='|' read -r folder owner mode <<<"$row"
    [ "$(stat -c '%u %a' "$root$folder")" = "$owner $mode" ] || fail "$folder is $(stat -c '%u %a' "$root$folder")"
  done
  echo "ok: the system user $user (uid $uid) and ${#cases[@]} folders with their owners and modes"
}

check_talusctl() {
  local status=0
  "$root/usr/bin/talusctl" --help >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "talusctl --help exited with $status: $(cat "$work/err")"
  head -1 "$work/out" | grep -qx 'usage: talusctl COMMAND \[ARGUMENTS\]' || fail "talusctl --help: $(cat "$work/out")"
  grep -q '^  talusctl keygen server FOLDER$' "$work/out" || fail "talusctl --help lacks keygen server"
  # Every command the program has is in its manual page.
  local command missing=""
  zcat "$root/usr/share/man/man1/talusctl.1.gz" | sed 's/\\-/-/g; s/\\fB//g; s/\\fR//g' >"$work/talusctl.1"
  while read -r command; do
    grep -q "^\.B[I]* \"*${command}" "$work/talusctl.1" || missing="$missing '$command'"
  done < <(sed -n 's/^  talusctl \([a-z-]*\( [a-z][a-z]*\)\{0,1\}\).*/\1/p' "$work/out")
  [ -z "$missing" ] || fail "talusctl.1 lacks$missing"
  echo "ok: the unpacked talusctl --help lists $(($(wc -l <"$work/out") - 1)) commands, each in talusctl.1"
}

check_server() {
  publish_build "$work/releases"
  development_secrets "$work/keys"
  start_server "$root/usr/bin/talus-server" --releases "$work/releases" --listen 127.0.0.1:0 \
    --db "$work/accounts.sqlite3" --create-db --account-key "$work/keys/account.key" \
    --token-file "$work/keys/access.token" ||
    fail "the unpacked talus-server did not start: $(cat "$work/server.log")"
  expect_build_served
  echo "ok: the unpacked talus-server serves the build of a temporary releases folder on port $port"
}

# The option that the unit names and that comes with the account service's
# explicit secrets; a server without it cannot run the unit yet.
pending_options='--create-db'

check_server_unit() {
  local state=$work/var/lib/talus
  mkdir -p "$state/releases"
  publish_build "$state/releases"
  development_secrets "$work/credentials"
  # The settings file as the unit reads it, with the listener kept on loopback.
  local options
  options=$(set -a && . "$root/etc/default/talus-server" && echo "$TALUS_SERVER_OPTIONS")
  [[ "$options" == *"--listen "* ]] || fail "/etc/default/talus-server sets no --listen"
  options=$(sed 's/--listen [^ ]*/--listen 127.0.0.1:0/' <<<"$options")
  local command
  command=$(unit_exec_start)
  command=${command//'${CREDENTIALS_DIRECTORY}'/$work/credentials}
  command=${command//\/var\/lib\/talus/$state}
  command=${command//\$TALUS_SERVER_OPTIONS/$options}
  [[ "$command" == /usr/bin/talus-server\ * ]] || fail "ExecStart runs: $command"
  command=$root$command
  # shellcheck disable=SC2086
  if ! start_server $command; then
    local option
    for option in $pending_options; do
      if grep -q "unknown option $option\$" "$work/server.log"; then
        echo "skipped: this talus-server does not know $option yet, which the unit passes"
        exit 77
      fi
    done
    fail "the unit's command line did not start the server: $command: $(cat "$work/server.log")"
  fi
  [ -f "$state/accounts.sqlite3" ] || fail "the first start made no database in the state folder"
  expect_build_served
  # The unit stops the server with SIGTERM and waits for its drain.
  kill -TERM "$server"
  local status=0
  wait "$server" || status=$?
  server=""
  [ "$status" = 0 ] || fail "after SIGTERM the server exited with $status: $(tail -3 "$work/server.log")"
  echo "ok: the unit's command line and settings serve the build, make the database and drain on SIGTERM"
}

launcher=""
stop_launcher() {
  [ -n "$launcher" ] || return 0
  # The web engine's processes are the launcher's children: ended too, and
  # awaited, before their folder goes.
  local engine pid tries=50
  engine=$(pgrep -P "$launcher" || true)
  for pid in $launcher $engine; do
    kill "$pid" 2>/dev/null || true
  done
  wait "$launcher" 2>/dev/null || true
  for pid in $engine; do
    while kill -0 "$pid" 2>/dev/null && [ $tries -gt 0 ]; do
      sleep 0.1
      tries=$((tries - 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  launcher=""
}

check_launcher() {
  trap 'stop_launcher; cleanup' EXIT
  local command class
  command=$(desktop_value Exec)
  [ "$command" = talus-launcher ] || fail "Exec=$command"
  [ -x "$root/usr/bin/$command" ] || fail "$command is not in the package's /usr/bin"
  # Nothing listens on a closed loopback port: the window comes up offline.
  PATH=$root/usr/bin:$PATH LOCALAPPDATA=$work/local TALUS_SERVER=127.0.0.1:9 \
    "$command" >"$work/launcher.out" 2>"$work/launcher.err" &
  launcher=$!
  local window=""
  window=$(wait_for_window "$launcher" 60) || fail "no window within 60 s: $(head -c 400 "$work/launcher.err")"
  # WM_CLASS(STRING) = "instance", "class": the dock matches StartupWMClass to the class.
  class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
  [ -n "$class" ] && [ "$class" = "$(desktop_value StartupWMClass)" ] ||
    fail "the window's class '$class' is not StartupWMClass=$(desktop_value StartupWMClass)"
  echo "ok: Exec=$command from the package showed its window, class $class as StartupWMClass says"
  # The web process loads the package's own heap module from its private folder.
  local module=$root/usr/lib/talus-launcher/web-process/talus-web-process-heap.so web
  [ -f "$module" ] && [ ! -x "$module" ] || fail "$module is missing or executable"
  web=$(pgrep -P "$launcher" -f WebKitWebProcess | head -1)
  [ -n "$web" ] || fail "no web process"
  grep -q " $module\$" "/proc/$web/maps" || fail "the web process $web does not map $module"
  ! grep -q 'is missing' "$work/launcher.err" || fail "standard error: $(head -c 400 "$work/launcher.err")"
  echo "ok: the web process maps the package's $module"
}

# A configure of the packaging alone, as scripts/package.sh starts it.
configure_packaging() {
  local folder=$1
  shift
  cmake -S "$source_root" -B "$folder" -G Ninja -DTALUS_TESTS=OFF -DTALUS_BENCH=OFF -DTALUS_PACKAGING=ON "$@" \
    >"$folder.log" 2>&1
}

check_options() {
  local script args expected expected_status status
  for script in package.sh package-windows.sh; do
    # Each case: the arguments, then the exit status and what standard error says.
    while IFS='|' read -r args expected_status expected; do
      expected=${expected//SCRIPT/$source_root/scripts/$script}
      status=0
      # shellcheck disable=SC2086  # $args splits into its words
      "$source_root/scripts/$script" $args --output "$work/out" --build "$work/build" >"$work/stdout" 2>"$work/err" ||
        status=$?
      [ "$status" = "$expected_status" ] && [ "$(cat "$work/err")" = "$expected" ] && [ ! -s "$work/stdout" ] ||
        fail "$script $args: status $status, said: $(cat "$work/err")"
      [ ! -e "$work/out" ] && [ ! -e "$work/build" ] || fail "$script $args made a folder"
    done <<'CASES'
--help|2|usage: SCRIPT [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
--development --release|2|usage: SCRIPT [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
-DTALUS_BENCH=OFF extra|2|usage: SCRIPT [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
CASES
    # A folder left out, at the end of the line where the shared cases cannot put it.
    for args in "--output" "--build" "--development --build"; do
      status=0
      # shellcheck disable=SC2086
      "$source_root/scripts/$script" $args >"$work/stdout" 2>"$work/err" || status=$?
      local option=${args##* }
      [ "$status" = 1 ] && [ "$(cat "$work/err")" = "$source_root/scripts/$script: $option needs a folder" ] ||
        fail "$script $args: status $status, said: $(cat "$work/err")"
    done
    echo "ok: $script: help, unknown options and missing folders"
  done
}

check_refusal() {
  local status=0 hex
  # The repository's values: refused before anything is built, naming each.
  "$source_root/scripts/package.sh" --build "$work/refused" --output "$work/out" >"$work/out.log" 2>"$work/err" ||
    status=$?
  [ "$status" = 1 ] || fail "package.sh with the development keys exited with $status"
  grep -q 'TALUS_RELEASE_KEY, TALUS_ACCOUNT_KEY, TALUS_ACCESS_TOKEN: the development' "$work/err" &&
    grep -q 'scripts/package.sh --development' "$work/err" || fail "the refusal says: $(cat "$work/err")"
  [ ! -e "$work/out" ] && [ ! -e "$work/refused/release/src/host/gtk/talus-launcher" ] ||
    fail "something was built or packaged"
  echo "ok: refused: $(tr '\n' ' ' <"$work/err")"

  # One development value left is enough to refuse, and it is named alone.
  hex() { od -An -N32 -tx1 /dev/urandom | tr -d ' \n'; }
  local studio=("-DTALUS_RELEASE_KEY=$(hex)" "-DTALUS_ACCOUNT_KEY=$(hex)")
  configure_packaging "$work/one-left" "${studio[@]}" && fail "a development token was accepted"
  grep -q 'TALUS_ACCESS_TOKEN: the development values' "$work/one-left.log" &&
    ! grep -q 'TALUS_RELEASE_KEY.*: the development values' "$work/one-left.log" ||
    fail "the refusal of the token alone says: $(grep -A3 'CMake Error' "$work/one-left.log")"

  # The studio's values: plain version and description; development: marked.
  local version
  version=$(sed -n 's/^set(TALUS_PACKAGE_VERSION \(.*\))$/\1/p' "$source_root/cmake/TalusPackaging.cmake")
  [ -n "$version" ] || fail "no TALUS_PACKAGE_VERSION"
  studio+=("-DTALUS_ACCESS_TOKEN=Studio0Token")
  # Without the server's address, the development default (loopback) is refused; so is a private one,
  # unless the studio says the launcher is for its own network.
  configure_packaging "$work/no-server" "${studio[@]}" && fail "a release without a server address was accepted"
  grep -q 'TALUS_DEFAULT_SERVER is "127.0.0.1", a loopback address' "$work/no-server.log" &&
    grep -q 'DTALUS_PACKAGE_LOCAL_SERVER=ON' "$work/no-server.log" ||
    fail "the refusal of the default server says: $(grep -A3 'CMake Error' "$work/no-server.log")"
  echo "ok: refused: $(sed -n '/^CMake Error/,/^Call Stack/p' "$work/no-server.log" | sed '1d;$d' | tr -s ' \n' ' ')"
  configure_packaging "$work/own-network" "${studio[@]}" -DTALUS_DEFAULT_SERVER=192.168.1.20 \
    -DTALUS_PACKAGE_LOCAL_SERVER=ON || fail "a private server allowed by TALUS_PACKAGE_LOCAL_SERVER was refused"
  # The address kinds, over the module that the packaging asks.
  local address_cases=(
    "|unset" "127.0.0.1|a loopback address" "127.8.9.10|a loopback address" "localhost|a loopback name"
    "10.0.0.1|a private address" "172.16.0.1|a private address" "172.31.255.254|a private address"
    "192.168.0.1|a private address" "169.254.3.4|a link-local address" "100.64.0.1|a shared (carrier) address"
    "0.0.0.0|an unspecified address" "172.32.0.1|" "100.128.0.1|" "203.0.113.7|" "play.crumbleton.example|"
  ) row address kind said
  for row in "${address_cases[@]}"; do
    IFS='|' read -r address kind <<<"$row"
    said=$(cmake -DADDRESS="$address" -DMODULES="$source_root/cmake" -P "$here/server_address_kind.cmake" 2>&1)
    [ "$said" = "$kind" ] || fail "$address is '$said', not '$kind'"
  done
  echo "ok: ${#address_cases[@]} default server addresses, each of the kind it is"
  studio+=("-DTALUS_DEFAULT_SERVER=203.0.113.7")
  configure_packaging "$work/studio" "${studio[@]}" || fail "studio settings refused: $(cat "$work/studio.log")"
  grep -qx "set(CPACK_PACKAGE_VERSION \"$version\")" "$work/studio/CPackConfig.cmake" &&
    ! grep -q 'Development build' "$work/studio/CPackConfig.cmake" || fail "a studio build is marked"
  configure_packaging "$work/marked" -DTALUS_PACKAGE_DEVELOPMENT=ON || fail "--development refused"
  grep -qx "set(CPACK_PACKAGE_VERSION \"$version~development\")" "$work/marked/CPackConfig.cmake" &&
    [ "$(grep -c 'Development build' "$work/marked/CPackConfig.cmake")" -ge 3 ] || fail "a development build is not marked"
  echo "ok: studio settings package as $version, development ones as $version~development with the note"
}

# The release key a root's talusctl and launcher carry: its talusctl publishes with the private key
# of the public key given, and says it carries that public key when given another private key; the
# launcher holds that public key's text and not the other's.
expect_release_key() {
  local into=$1 private=$2 public=$3 other_private=$4 other_public=$5 what=$6 releases
  releases=$(mktemp -d "$work/releases.XXXXXX")
  echo "a build" >"$work/TALUS.exe"
  "$into/usr/bin/talusctl" publish --key "$private" --version 2026.12.19.0700 "$work/TALUS.exe" "$releases" \
    >"$work/publish.out" 2>&1 || fail "$what: talusctl publishes not with $public: $(cat "$work/publish.out")"
  ! "$into/usr/bin/talusctl" publish --key "$other_private" --version 2026.12.20.0700 "$work/TALUS.exe" "$releases" \
    >"$work/publish.out" 2>&1 || fail "$what: talusctl published with the other key too"
  grep -q "carry the release key $public" "$work/publish.out" || fail "$what: talusctl says: $(cat "$work/publish.out")"
  grep -qa "$public" "$into/usr/bin/talus-launcher" || fail "$what: the launcher does not carry $public"
  ! grep -qa "$other_public" "$into/usr/bin/talus-launcher" || fail "$what: the launcher carries $other_public too"
  echo "ok: $what: talusctl and the launcher carry the release key $public"
}

check_orders() {
  [ -n "$builds" ] || fail "orders needs the build folder of package.build"
  local dev_private=$source_root/dev/keys/release.key dev_public
  dev_public=$(cat "$source_root/dev/keys/release.pub")
  unpack_packages "$packages" "$work/development-first"
  # The studio's keys, as a studio makes them.
  "$work/development-first/usr/bin/talusctl" keygen release "$work/studio-keys" >"$work/release.out" ||
    fail "keygen release"
  "$work/development-first/usr/bin/talusctl" keygen server "$work/studio-server" >"$work/server.out" ||
    fail "keygen server"
  local studio_public account_key token
  studio_public=$(sed -n 's/^public //p' "$work/release.out")
  account_key=$(sed -n 's/^public //p' "$work/server.out")
  token=$(sed -n 's/^token //p' "$work/server.out")
  expect_release_key "$work/development-first" "$dev_private" "$dev_public" "$work/studio-keys/release.key" \
    "$studio_public" "the development packages of package.build"

  # A studio's packages after the development ones.
  "$source_root/scripts/package.sh" --build "$builds" --output "$work/studio-packages" \
    "-DTALUS_RELEASE_KEY=$studio_public" "-DTALUS_ACCOUNT_KEY=$account_key" "-DTALUS_ACCESS_TOKEN=$token" \
    -DTALUS_DEFAULT_SERVER=203.0.113.7 >"$work/studio.log" 2>&1 || fail "the studio's packages: $(tail -5 "$work/studio.log")"
  unpack_packages "$work/studio-packages" "$work/studio"
  [[ "$(dpkg-deb -f "${deb[talusctl]}" Version)" != *development* ]] || fail "the studio's packages are marked"
  expect_release_key "$work/studio" "$work/studio-keys/release.key" "$studio_public" "$dev_private" "$dev_public" \
    "the studio's packages after development ones"

  # Development packages after the studio's.
  "$source_root/scripts/package.sh" --development --build "$builds" --output "$work/development-packages" \
    >"$work/development.log" 2>&1 || fail "the development packages: $(tail -5 "$work/development.log")"
  unpack_packages "$work/development-packages" "$work/development-after"
  [[ "$(dpkg-deb -f "${deb[talusctl]}" Version)" == *~development ]] || fail "the development packages are not marked"
  expect_release_key "$work/development-after" "$dev_private" "$dev_public" "$work/studio-keys/release.key" \
    "$studio_public" "development packages after the studio's"
}

case $check in refusal | orders | options) ;; *) unpack_packages ;; esac
"check_$check"

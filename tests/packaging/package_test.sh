#!/usr/bin/env bash
# The Debian packages as an IT department gets them:
#   package_test.sh BUILD_DIR
# Builds them with cpack, checks their control data, maintainer scripts and
# contents with dpkg-deb, unpacks lumora-server into a throwaway root, runs
# its postinst there (with the commands that would touch this machine's
# accounts and services replaced by recorders), serves the pupils' page from
# that root and stops the server with SIGTERM, and checks the systemd unit
# with systemd-analyze verify.
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/lumora-package-test.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_grep() {  # pattern file what
  grep -Eq -- "$1" "$2" || fail "$3: no match for /$1/ in $2: $(head -c 2000 "$2")"
}
expect_no_grep() {
  if grep -Eq -- "$1" "$2"; then fail "$3: unexpected /$1/ in $2"; fi
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }

deb() { ls "$work"/out/"$1"_*.deb 2>/dev/null | head -n 1 || true; }
server_deb="$(deb lumora-server)"
manager_deb="$(deb lumora-manager)"
converter_deb="$(deb lumora-converter)"
for d in server manager converter; do
  f="$(deb "lumora-$d")"
  [ -n "$f" ] || { fail "no lumora-$d package: $(ls "$work/out")"; continue; }
  dpkg-deb --info "$f" >"$work/$d.info"
  dpkg-deb --contents "$f" >"$work/$d.contents"
  expect_grep "^ Package: lumora-$d$" "$work/$d.info" "$d control"
  expect_grep "^ Version: [0-9]" "$work/$d.info" "$d control"
  expect_grep "^ Maintainer: .+" "$work/$d.info" "$d control"
  # dpkg-shlibdeps ran: the C library and Qt come from Debian packages.
  expect_grep "^ Depends: .*libc6" "$work/$d.info" "$d dependencies"
  expect_grep "^ Depends: .*libqt6core6" "$work/$d.info" "$d dependencies"
done
[ "$failures" -eq 0 ] || exit 1

# lumora-server: the program outside the root it may write, the root, the
# settings as conffiles, the unit and the maintainer scripts.
c="$work/server.contents"
for path in ./usr/lib/lumora/bin/kvxServer ./usr/bin/kvxServer ./var/lib/lumora/bin/empty.dbs \
            ./var/lib/lumora/html/index.html ./var/lib/lumora/templates/result.html \
            ./var/lib/lumora/html/results/ ./var/lib/lumora/bases/ ./etc/lumora/server.ini ./etc/lumora/port.txt \
            ./lib/systemd/system/lumora-server.service; do
  expect_grep " ${path//./\\.}( |$)" "$c" "lumora-server contents"
done
expect_no_grep "kvxManager|kvxConverter|\.py$" "$c" "lumora-server contents"
expect_grep "^ Depends: .*adduser" "$work/server.info" "lumora-server dependencies"
mkdir -p "$work/control"
dpkg-deb --control "$server_deb" "$work/control"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || fail "lumora-server has no executable $s"
  sh -n "$work/control/$s" || fail "$s does not parse"
done
expect_grep "^/etc/lumora/server.ini$" "$work/control/conffiles" "conffiles"
expect_grep "^/etc/lumora/port.txt$" "$work/control/conffiles" "conffiles"

# The desktop programs: program, link on the PATH, menu entry, icon.
for d in manager converter; do
  program="kvx${d^}"
  c="$work/$d.contents"
  expect_grep " \./usr/lib/lumora/bin/$program$" "$c" "lumora-$d contents"
  expect_grep " \./usr/bin/$program -> \.\./lib/lumora/bin/$program$" "$c" "lumora-$d contents"
  expect_grep " \./usr/share/applications/kvx$d\.desktop$" "$c" "lumora-$d contents"
  expect_grep " \./usr/share/icons/hicolor/scalable/apps/kvx$d\.svg$" "$c" "lumora-$d contents"
  expect_no_grep "kvxServer|lumora-server.service" "$c" "lumora-$d contents"
  dpkg-deb -x "$(deb "lumora-$d")" "$work/$d-root"
  desktop="$work/$d-root/usr/share/applications/kvx$d.desktop"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "$desktop does not validate"
  fi
  expect_grep "^Exec=$program( |$)" "$desktop" "$d menu entry"
  expect_grep "^Icon=kvx$d$" "$desktop" "$d menu entry"
  "$work/$d-root/usr/lib/lumora/bin/$program" --version >"$work/$d.version" 2>&1 ||
    fail "$program --version from the package: $(cat "$work/$d.version")"
done
expect_grep " \./usr/lib/lumora/bin/langs\.ini$" "$work/converter.contents" "lumora-converter contents"
expect_grep " \./usr/share/doc/lumora-converter/sample-tasks\.docx$" "$work/converter.contents" "lumora-converter guide"
expect_grep " \./usr/lib/lumora/templates/main\.xlsx$" "$work/manager.contents" "lumora-manager contents"
expect_grep "^ Recommends: .*libreoffice-writer-nogui" "$work/converter.info" "lumora-converter recommends"

# lumora-server in a throwaway root, configured by its own postinst.
r="$work/root"
dpkg-deb -x "$server_deb" "$r"
mkdir -p "$work/fakebin"
for cmd in adduser chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$work/calls" >"$work/fakebin/$cmd"
  chmod +x "$work/fakebin/$cmd"
done
printf '#!/bin/sh\nexit 2\n' >"$work/fakebin/getent"  # no such account yet
chmod +x "$work/fakebin/getent"
PATH="$work/fakebin:$PATH" DPKG_ROOT="$r" sh "$work/control/postinst" configure || fail "postinst failed"
expect_grep "^adduser --system --group .*lumora$" "$work/calls" "postinst account"
for d in bin bases clients resdata temporary html/results html/reports html/images; do
  expect_grep "^chown lumora:lumora $r/var/lib/lumora/$d$" "$work/calls" "postinst data folders"
  [ -d "$r/var/lib/lumora/$d" ] || fail "postinst made no $d"
done
expect_grep "^chown root:lumora $r/etc/lumora/server.ini$" "$work/calls" "postinst settings"
expect_no_grep "^systemctl" "$work/calls" "postinst in a throwaway root touches no service"
[ "$(stat -c %a "$r/etc/lumora/server.ini")" = 640 ] || fail "server.ini is not 0640"
[ "$(readlink "$r/var/lib/lumora/bin/server.ini")" = ../../../../etc/lumora/server.ini ] ||
  fail "bin/server.ini is not the link to /etc/lumora"
[ -f "$r/var/lib/lumora/bin/port.txt" ] || fail "bin/port.txt does not reach /etc/lumora/port.txt"
# A second configure (an upgrade) keeps the links.
PATH="$work/fakebin:$PATH" DPKG_ROOT="$r" sh "$work/control/postinst" configure || fail "second postinst failed"

# The unit as systemd reads it, against the unpacked root.
unit="$r/lib/systemd/system/lumora-server.service"
for line in "ProtectSystem=strict" "PrivateTmp=yes" "NoNewPrivileges=yes" "Restart=on-failure" \
            "After=network-online.target" "User=lumora" \
            "ExecStart=/usr/lib/lumora/bin/kvxServer --headless --journal --root /var/lib/lumora"; do
  expect_grep "^$line$" "$unit" "unit"
done
if command -v systemd-analyze >/dev/null; then
  # Verified against this machine's units, with the program path pointing
  # into the unpacked root (verify checks that it is there); an unknown or
  # misspelt setting is only a warning, so any line about the unit fails.
  mkdir -p "$work/verify"
  sed "s|^ExecStart=/usr/lib/lumora/|ExecStart=$r/usr/lib/lumora/|" "$unit" >"$work/verify/lumora-server.service"
  SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$work/verify/lumora-server.service" \
    >"$work/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.log")"
  expect_no_grep "lumora-server" "$work/verify.log" "systemd-analyze verify warnings"
else
  fail "systemd-analyze is missing (scripts/install.sh installs systemd)"
fi

# The packaged server serves the page from the unpacked root with its
# settings reached through the links, and stops cleanly on SIGTERM.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
QT_QPA_PLATFORM=offscreen "$r/usr/lib/lumora/bin/kvxServer" --headless --journal --root "$r/var/lib/lumora" \
  --port "$port" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
up=0
for _ in $(seq 1 100); do
  if python3 -c 'import sys, urllib.request; open(sys.argv[2], "wb").write(urllib.request.urlopen(sys.argv[1], timeout=5).read())' \
      "http://127.0.0.1:$port/" "$work/page.html" 2>/dev/null; then up=1; break; fi
  sleep 0.1
done
[ "$up" = 1 ] || fail "packaged server did not answer: $(cat "$work/server.err")"
# The page is served with the class list filled in; its script is the
# packaged file as it is.
expect_grep "<title>" "$work/page.html" "the pupils' page served"
script="$(cd "$r/var/lib/lumora/html" && ls assets/*.js 2>/dev/null | head -n 1 || true)"
if [ -n "$script" ]; then
  python3 -c 'import sys, urllib.request; open(sys.argv[2], "wb").write(urllib.request.urlopen(sys.argv[1], timeout=5).read())' \
    "http://127.0.0.1:$port/$script" "$work/script.js" || fail "the packaged script is not served"
  cmp -s "$work/script.js" "$r/var/lib/lumora/html/$script" || fail "the script served is not the packaged one"
fi
kill -TERM "$server_pid"
code=0
for _ in $(seq 1 200); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then fail "server still running 20 s after SIGTERM"; fi
wait "$server_pid" || code=$?
server_pid=""
[ "$code" = 0 ] || fail "server exit code $code after SIGTERM: $(cat "$work/server.err")"
expect_grep "^<6>[0-9:]+ Сервер остановлен$" "$work/server.err" "stop logged"
[ -f "$r/var/lib/lumora/bin/database.dbs" ] || fail "no database made from empty.dbs"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "packages: $(cd "$work/out" && ls ./*.deb | xargs -n1 basename | tr '\n' ' ')"

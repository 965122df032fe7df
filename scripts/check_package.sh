#!/usr/bin/env bash
# Checks a built bandstand package:
#   - lintian: no error and no warning;
#   - the man pages: no warning from man;
#   - the systemd unit, with the package's files in place: `systemd-analyze
#     verify` says nothing, and the offline security rating is 1.5 or lower;
#   - the package's program, run from its pristine site, answers GET / with
#     200, serves the API reference page and prints the package's version;
#     bandstand-template prints the same version and accepts that site's page.
#
#   scripts/check_package.sh bandstand_<version>_<arch>.deb
set -euo pipefail
DEB=$(realpath "${1:?usage: $0 PACKAGE.deb}")
MAX_EXPOSURE=1.5

if [ -z "${BANDSTAND_OWN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  # The program listens on :8080: in a network namespace of its own it
  # races no other test.
  exec env BANDSTAND_OWN_NETNS=1 unshare -n "$0" "$@"
fi
[ -n "${BANDSTAND_OWN_NETNS:-}" ] && ip link set lo up

ROOT=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$ROOT"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "== lintian $(basename "$DEB")"
lintian --fail-on error,warning --display-info "$DEB" || fail "lintian"

dpkg -x "$DEB" "$ROOT"
UNIT=$ROOT/lib/systemd/system/bandstand.service
[ -f "$UNIT" ] || fail "no unit at /lib/systemd/system/bandstand.service"

echo "== man pages"
for page in man8/bandstand.8.gz man1/bandstand-template.1.gz; do
  out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$ROOT/usr/share/man/$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man --warnings $page: $out"
done

# The unit's dependencies (sysinit.target and the rest) are the host's.
mkdir -p "$ROOT/usr/lib/systemd"
cp -rn /usr/lib/systemd/system "$ROOT/usr/lib/systemd/"

echo "== systemd-analyze verify"
out=$(MANPATH=$ROOT/usr/share/man systemd-analyze verify --root="$ROOT" "$UNIT" 2>&1) || fail "verify: $out"
[ -z "$out" ] || fail "verify: $out"

echo "== systemd-analyze security"
out=$(systemd-analyze security --offline=true --root="$ROOT" "$UNIT" 2>&1 | tail -n 1)
echo "$out"
exposure=$(sed -n 's/.*Overall exposure level for bandstand.service: \([0-9.]*\).*/\1/p' <<<"$out")
[ -n "$exposure" ] || fail "no exposure level in: $out"
awk -v e="$exposure" -v max="$MAX_EXPOSURE" 'BEGIN { exit !(e <= max) }' || fail "exposure $exposure above $MAX_EXPOSURE"

echo "== the packaged program on its pristine site"
BIN=$ROOT/usr/sbin/bandstand
version=$(dpkg-deb -f "$DEB" Version)
[ "$("$BIN" --version)" == "bandstand $version" ] || fail "--version does not print 'bandstand $version'"
TOOL=$ROOT/usr/bin/bandstand-template
[ "$("$TOOL" --version)" == "bandstand-template $version" ] || fail "bandstand-template does not print its version"
"$TOOL" check "$ROOT/usr/share/bandstand/site/templates/index.html" || fail "bandstand-template: the pristine page is refused"
(cd "$ROOT/usr/share/bandstand/site" && exec "$BIN") 2>"$ROOT/stderr" &
pid=$!
code=000
for _ in $(seq 50); do
  code=$(curl -s -o "$ROOT/page" -w '%{http_code}' http://127.0.0.1:8080/ || true)
  [ "$code" == 000 ] || break
  sleep 0.1
done
[ "$code" == 200 ] || fail "GET / answered $code; stderr: $(cat "$ROOT/stderr")"
grep -qi '<!doctype html' "$ROOT/page" || fail "GET / is not the home page"
echo "GET / -> 200"
code=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/static/api.html || true)
[ "$code" == 200 ] || fail "GET /static/api.html (the API reference page) answered $code"
echo "GET /static/api.html -> 200"
echo "package checks passed"

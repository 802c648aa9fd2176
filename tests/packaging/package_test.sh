#!/bin/sh
# The Debian packages made from a build tree: lintian finds no error in them; unpacked into a fresh
# root (as dpkg would place them), the installed lodestar-script runs the installed example
# bootstrap script, every installed program answers --version, the demo's host runner finds the
# module and the bus library beside it, and each program has its manual page.
#   package_test.sh BUILD_DIR VERSION
set -eu
BUILD=$1
VERSION=$2
WORK=$(mktemp -d /tmp/lodestar-package-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start=$(date +%s)
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/packages" >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log" >&2
    fail "cpack"
}
MAIN="$WORK/packages/lodestar_${VERSION}_amd64.deb"
DEMO="$WORK/packages/lodestar-demo_${VERSION}_amd64.deb"
[ -f "$MAIN" ] || fail "no $MAIN (made: $(ls "$WORK/packages"))"
[ -f "$DEMO" ] || fail "no $DEMO"
echo "packages made in $(($(date +%s) - start)) s"

# Dependencies were computed, and the demo needs the engine of its own version.
dpkg-deb -f "$MAIN" Depends | grep -q "libc6" || fail "no computed dependencies: $(dpkg-deb -f "$MAIN" Depends)"
dpkg-deb -f "$DEMO" Depends | grep -q "lodestar (= $VERSION)" || fail "lodestar-demo does not depend on lodestar"

# lintian: errors fail; warnings are shown.
lintian --fail-on error --suppress-tags-from-file /dev/null "$MAIN" "$DEMO" >"$WORK/lintian.log" 2>&1 || {
    cat "$WORK/lintian.log" >&2
    fail "lintian reports errors"
}
cat "$WORK/lintian.log"

ROOT="$WORK/root"
dpkg-deb -x "$MAIN" "$ROOT"
dpkg-deb -x "$DEMO" "$ROOT"
dpkg-deb --ctrl-tarfile "$MAIN" | tar -tf - | grep -q "postinst" || fail "no postinst"
for path in usr/lib/lodestar/liblodestar.so usr/include/lodestar/Module.h usr/share/pkgconfig/lodestar.pc \
    usr/share/lodestar/examples/tl_bootstrap.js usr/share/lodestar/examples/lodestar.d.ts \
    usr/lib/systemd/system/lodestar-pending-deletes.service usr/share/doc/lodestar/copyright; do
    [ -e "$ROOT/$path" ] || fail "the packages do not install /$path"
done
for program in enlist lodestar-script lodestar-reg lodestar-da lodestar-sign lodestar-update lodestar-pending-deletes \
    plinth-host lodestar-collector VxInst halyard-register; do
    out=$("$ROOT/usr/bin/$program" --version) || fail "$program --version"
    [ "$out" = "$program (Lodestar) $VERSION" ] || fail "$program --version said: $out"
    [ -f "$ROOT/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done

# The installed tools run the installed example in a sandbox root of their own.
export LODESTAR_ROOT="$WORK/sandbox"
mkdir -p "$LODESTAR_ROOT"
"$ROOT/usr/bin/lodestar-script" --timeout 20 --event '{"name":"page_view","value":3}' \
    "$ROOT/usr/share/lodestar/examples/tl_bootstrap.js" >"$WORK/script.out" 2>"$WORK/script.err" || {
    cat "$WORK/script.out" "$WORK/script.err" >&2
    fail "lodestar-script on the installed example"
}
for line in "engine started on x64" "ga transport ready" "ga4 transport ready" "event 1: page_view"; do
    grep -q "$line" "$WORK/script.out" || {
        cat "$WORK/script.out" >&2
        fail "the example did not say \"$line\""
    }
done

# The demo's host runner, through its link in /usr/bin, loads the installed module and bus library,
# and the module runs the example from its default place.
mkdir -p "$LODESTAR_ROOT/opt/common/Veltra/Trellis"
cp "$ROOT/usr/share/lodestar/examples/tl_bootstrap.js" "$LODESTAR_ROOT/opt/common/Veltra/Trellis/"
"$ROOT/usr/bin/plinth-host" --run-for 2 --publish-delay 0.5 --publish 'Demo.PageView={"page":"/p","value":1}' \
    >"$WORK/host.out" 2>&1 || {
    cat "$WORK/host.out" >&2
    fail "plinth-host with the installed module"
}
grep -q "event [0-9]*: Demo.PageView" "$WORK/host.out" || {
    cat "$WORK/host.out" >&2
    fail "the installed module did not run the example"
}
echo "package test passed in $(($(date +%s) - start)) s"

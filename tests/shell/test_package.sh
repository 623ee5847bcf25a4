#!/usr/bin/env bash
# The Debian package of this build tree: its name, version, dependencies and files, the packaged
# program, lintian's verdict; with "install", also dpkg -i and dpkg -r into a private root.
# Arguments: the build tree, the version, "inspect" or "install".
set -euo pipefail
build_dir=$1 version=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build_dir" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$work/kelpsift_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb: $(ls "$work")"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == kelpsift ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
for library in libsqlite3-0 libc6 libstdc++6; do
  [[ $(field Depends) == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
# The description names every format -f takes.
description=$(field Description)
for format in $("$build_dir/kelpsift" -h 2>&1 | sed -n -E 's/^ +-f, --format <([a-z|]+)>.*/\1/p' |
  tr '|' ' '); do
  grep -qiw -- "$format" <<<"$description" || fail "the description leaves out $format"
done
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort)
[[ $files == $'./usr/bin/kelpsift\n./usr/share/bash-completion/completions/kelpsift\n./usr/share/doc/kelpsift/changelog.gz\n./usr/share/doc/kelpsift/copyright\n./usr/share/man/man1/kelpsift.1.gz' ]] ||
  fail "files: $files"
dpkg-deb -x "$deb" "$work/root"
[[ $("$work/root/usr/bin/kelpsift" -V) == "kelpsift $version" ]] || fail "packaged binary"

# Debian's own checker: no error and no warning (make test installs lintian).
command -v lintian >/dev/null || fail "lintian is not installed (Debian package lintian)"
lintian "$deb" >"$work/lintian.log" 2>"$work/lintian.err" || true
if grep -q '^[EW]: ' "$work/lintian.log"; then
  fail "lintian: $(cat "$work/lintian.log")"
fi
grep -q '^[EW]: ' "$work/lintian.err" && fail "lintian: $(cat "$work/lintian.err")"

if [[ $mode != install ]]; then
  echo "package: every check passed"
  exit 0
fi
skip() {
  echo "package install: skipped: $*"
  exit 77
}
# dpkg -i and dpkg -r into a root and an admin directory of the test's own: the machine's
# package database and its /usr are never touched. The libraries the package depends on are the
# machine's, so their absence from the private database is forced past.
[[ $(id -u) == 0 ]] || skip "dpkg needs root to give the installed files their owners"
command -v dpkg >/dev/null || skip "not a Debian system"
root=$work/root-dpkg
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
private_dpkg() {
  dpkg --root="$root" --force-depends --force-script-chrootless "$@" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$work/dpkg.log")"
}
private_dpkg -i "$deb"
[[ $("$root/usr/bin/kelpsift" -V) == "kelpsift $version" ]] || fail "installed binary"
page=$root/usr/share/man/man1/kelpsift.1.gz
[[ $(MANPATH=$root/usr/share/man man -w kelpsift) == "$page" ]] || fail "man -w"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l"
[[ -z $warnings ]] || fail "man --warnings: $warnings"
for path in usr/share/bash-completion/completions/kelpsift usr/share/doc/kelpsift/copyright \
  usr/share/doc/kelpsift/changelog.gz; do
  [[ -f $root/$path ]] || fail "no $path"
done
private_dpkg -r kelpsift
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[[ -z $left ]] || fail "left after dpkg -r: $left"
if dpkg --root="$root" -s kelpsift 2>/dev/null | grep -q "^Status: install ok installed"; then
  fail "still installed"
fi
echo "package install: every check passed"

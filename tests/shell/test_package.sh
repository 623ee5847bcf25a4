#!/usr/bin/env bash
# The Debian package of this build tree: its name, version, dependencies and files, the packaged
# program; with "install", also dpkg -i and dpkg -r on this machine where that is safe to do.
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
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort)
[[ $files == $'./usr/bin/kelpsift\n./usr/share/bash-completion/completions/kelpsift\n./usr/share/man/man1/kelpsift.1.gz' ]] ||
  fail "files: $files"
dpkg-deb -x "$deb" "$work/root"
[[ $("$work/root/usr/bin/kelpsift" -V) == "kelpsift $version" ]] || fail "packaged binary"

if [[ $mode != install ]]; then
  echo "package: every check passed"
  exit 0
fi
skip() {
  echo "package install: skipped: $*"
  exit 77
}
[[ $(id -u) == 0 ]] || skip "dpkg -i needs root"
[[ -f /etc/debian_version ]] && command -v dpkg >/dev/null || skip "not a Debian system"
# One test at a time on this machine, and never over a kelpsift someone installed.
exec 9>/tmp/kelpsift-package-test.lock
flock -w 300 9 || skip "another package test holds the lock"
if dpkg-query -W -f='${Status}' kelpsift 2>/dev/null | grep -q "install ok installed"; then
  skip "a kelpsift package is installed already"
fi
[[ ! -e /usr/bin/kelpsift ]] || skip "/usr/bin/kelpsift exists already"

# dpkg waits for no one: retry while another package operation holds its lock.
dpkg_retrying() {
  local attempt
  for attempt in $(seq 1 60); do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q "lock" "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}
trap 'dpkg -r kelpsift >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg_retrying -i "$deb" || fail "dpkg -i"
[[ $(/usr/bin/kelpsift -V) == "kelpsift $version" ]] || fail "installed binary"
[[ $(man -w kelpsift) == /usr/share/man/man1/kelpsift.1.gz ]] || fail "man -w: $(man -w kelpsift)"
warnings=$(MANWIDTH=80 man --warnings kelpsift 2>&1 >/dev/null) || fail "man kelpsift"
[[ -z $warnings ]] || fail "man --warnings: $warnings"
[[ -f /usr/share/bash-completion/completions/kelpsift ]] || fail "no completion file"
dpkg_retrying -r kelpsift || fail "dpkg -r"
trap 'rm -rf "$work"' EXIT
for path in /usr/bin/kelpsift /usr/share/man/man1/kelpsift.1.gz \
  /usr/share/bash-completion/completions/kelpsift; do
  [[ ! -e $path ]] || fail "$path is left after dpkg -r"
done
if dpkg-query -W -f='${Status}' kelpsift 2>/dev/null | grep -q "installed"; then
  fail "still installed: $(dpkg-query -W -f='${Status}' kelpsift)"
fi
echo "package install: every check passed"

#!/usr/bin/env bash
# `make install` from this build tree into a staging directory, then the installed program, its
# manual page and its completion file as a user meets them; an unwritable destination.
# Arguments: the source tree, the build tree, the version, the demo database maker.
set -euo pipefail
source_dir=$1 build_dir=$2 version=$3 make_db=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The test may itself run under make: the nested make must not join its jobserver.
install_built() {
  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS \
    make -s -C "$source_dir" install-built BUILD_DIR="$build_dir" "$@"
}

stage=$work/stage
install_built DESTDIR="$stage" PREFIX=/opt/kelp >"$work/out" 2>"$work/err" ||
  fail "make install-built: $(cat "$work/err")"
prefix=$stage/opt/kelp
expected_files="$prefix/bin/kelpsift
$prefix/share/bash-completion/completions/kelpsift
$prefix/share/doc/kelpsift/changelog.gz
$prefix/share/doc/kelpsift/copyright
$prefix/share/man/man1/kelpsift.1.gz"
[[ $(find "$stage" -type f | sort) == "$expected_files" ]] ||
  fail "installed files: $(find "$stage" -type f | sort)"
[[ $(sort "$work/out") == "$(sed 's/^/installed: /' <<<"$expected_files")" ]] ||
  fail "make install said: $(cat "$work/out")"

# The installed binary runs on its own.
bin=$prefix/bin/kelpsift
[[ $("$bin" -V) == "kelpsift $version" ]] || fail "version: $("$bin" -V)"
[[ $("$bin" -h 2>&1 | head -n 1) == "Usage: $bin [options] <file.fmp12>" ]] || fail "usage"
"$make_db" "$work/Demo.fmp12"
[[ $(cd "$work" && "$bin" -l Demo.fmp12) == $'Contacts\nOrders €\nNotizen' ]] || fail "-l"
(cd "$work" && "$bin" -t Notizen -o csv/ Demo.fmp12) || fail "export"
[[ $(cat "$work/csv/Notizen.csv") == $'Text\nGrüße aus Köln — 日本語もOK' ]] || fail "export data"

# The manual page renders without a warning, shows the version and names every option.
page=$prefix/share/man/man1/kelpsift.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt") || fail "man -l failed"
[[ -z $warnings ]] || fail "man --warnings: $warnings"
warnings=$(zcat "$page" | groff -ww -man -Tutf8 -z 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff -ww: $warnings"
grep -q "^KELPSIFT(1) " "$work/page.txt" || fail "page header"
grep -q "^kelpsift $version " "$work/page.txt" || fail "page footer with the version"
for section in NAME SYNOPSIS OPTIONS "OUTPUT PLANS" "SEVERAL INPUT FILES" "THE LOG" \
  "CONTAINER FILES" "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" "$work/page.txt" || fail "no section $section"
done
for option in $("$bin" -h 2>&1 | sed -n -E 's/^ +(-[A-Za-z], )?(--[a-z][a-z-]*).*/\2/p'); do
  grep -q -- "^ *[-A-Za-z, ]*$option" "$work/page.txt" || fail "the page does not list $option"
done
[[ $(MANPATH=$prefix/share/man man -w kelpsift) == "$page" ]] || fail "man does not find the page"
# The NAME line names every format -f takes; every exit status is listed; psql stops at an error.
formats=$("$bin" -h 2>&1 | sed -n -E 's/^ +-f, --format <([a-z|]+)>.*/\1/p' | tr '|' ' ')
[[ -n $formats ]] || fail "no formats in the usage text"
name_line=$(sed -n '/^NAME$/,/^SYNOPSIS$/p' "$work/page.txt" | tr -s ' \n' ' ')
for format in $formats; do
  grep -qiw -- "$format" <<<"$name_line" || fail "the NAME line leaves out $format: $name_line"
done
for status in 0 1 130 143; do
  grep -Eq "^ +$status( |\$)" "$work/page.txt" || fail "EXIT STATUS leaves out $status"
done
zcat "$page" | grep -- "psql \\\\-d" | grep -q -- "\\\\-v ON_ERROR_STOP=1" ||
  fail "the psql example goes on after an error (no ON_ERROR_STOP)"

# A destination that cannot be written: one line, status 1, nothing in place; make install
# refuses it before building anything.
touch "$work/plain-file"
for goal in install-built install; do
  status=0
  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s -C "$source_dir" "$goal" \
    BUILD_DIR="$build_dir" DESTDIR="$work/plain-file" PREFIX=/usr >"$work/out" 2>"$work/err" ||
    status=$?
  [[ $status == 1 ]] || fail "make $goal below a plain file: status $status"
  [[ $(cat "$work/err") == "Error: cannot install into $work/plain-file/usr: not a writable directory" ]] ||
    fail "make $goal said: $(cat "$work/err")"
  [[ -z $(cat "$work/out") ]] || fail "make $goal output: $(cat "$work/out")"
done

# A destination that fails half-way names what was installed before the failure.
mkdir -p "$work/blocked/usr"
touch "$work/blocked/usr/share"
if install_built DESTDIR="$work/blocked" PREFIX=/usr >"$work/out" 2>"$work/err"; then
  fail "installing over a plain file named share succeeded"
fi
[[ $(cat "$work/out") == "installed: $work/blocked/usr/bin/kelpsift" ]] ||
  fail "output: $(cat "$work/out")"
[[ $(grep -c '^Error: ' "$work/err") == 1 ]] || fail "messages: $(cat "$work/err")"
grep -q "^Error: cannot install into $work/blocked/usr: .*$work/blocked/usr/share/man/man1" \
  "$work/err" || fail "message: $(cat "$work/err")"
echo "install: every check passed"

#!/usr/bin/env bash
# Makes a small sample database with the project's builder and exports it three ways.
set -euo pipefail
cd "$(dirname "$0")/.."
out=demo-out
rm -rf "$out"
mkdir -p "$out"
build/kelpsift_demo_db "$out/Demo.fmp12"
kelpsift="$PWD/build/kelpsift"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

cd "$out"
step kelpsift -l Demo.fmp12
"$kelpsift" -l Demo.fmp12

step kelpsift Demo.fmp12
"$kelpsift" Demo.fmp12
echo "(container files of that run: $(find Demo_files -type f 2>/dev/null | sort | tr '\n' ' '))"

step kelpsift -f json --pretty -o json/ Demo.fmp12
"$kelpsift" -f json --pretty -o json/ Demo.fmp12
find json -type f | sort
for f in json/*.json; do printf -- '--- %s\n' "$f"; cat "$f"; done

step kelpsift -f sqlite -o Demo.db Demo.fmp12
"$kelpsift" -f sqlite -o Demo.db Demo.fmp12
if command -v sqlite3 >/dev/null; then
  sqlite3 Demo.db "select name from sqlite_master where type='table'" | while read -r t; do
    printf -- '--- table %s\n' "$t"
    sqlite3 -header Demo.db "select * from \"$t\"" | cut -c1-120
  done
else
  ls -l Demo.db
fi
printf '\nEverything the demo wrote is in %s/ (run logs included).\n' "$out"

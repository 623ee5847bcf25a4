#!/usr/bin/env bash
# Makes a small sample database with the project's builder and exports it three ways.
set -euo pipefail
cd "$(dirname "$0")/.."
out=demo-out
rm -rf "$out"
mkdir -p "$out"
${BUILD_DIR:-build}/kelpsift_demo_db "$out/Demo.fmp12"
kelpsift="$PWD/${BUILD_DIR:-build}/kelpsift"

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
  # Blobs are shown by type and size; text as it is stored.
  sqlite3 Demo.db "select name from sqlite_master where type='table'" | while read -r t; do
    printf -- '--- table %s\n' "$t"
    columns=$(sqlite3 Demo.db "select group_concat(
        'case typeof(\"' || name || '\") when ''blob'' then ''<blob, '' || length(\"' || name ||
        '\") || '' bytes>'' else \"' || name || '\" end as \"' || name || '\"', ', ')
      from pragma_table_info('$t')")
    sqlite3 -header Demo.db "select $columns from \"$t\""
  done
else
  ls -l Demo.db
fi
printf '\nEverything the demo wrote is in %s/ (run logs included).\n' "$out"

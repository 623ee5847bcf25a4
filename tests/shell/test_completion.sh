#!/usr/bin/env bash
# The bash completion, sourced into bash and called as bash calls it: options, -f values, table
# names from `kelpsift -l` after -t, and .fmp12 files.
# Arguments: the source tree, the built kelpsift, the demo database maker.
set -uo pipefail
source_dir=$1 bin=$2 make_db=$3
source "$source_dir/completion/kelpsift.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$make_db" Demo.fmp12 || exit 1
mkdir sub
touch notes.txt other.FMP12 'two words.fmp12'

failures=0
# check TITLE EXPECTED CURSOR WORD...: the completions (sorted, one a line) for the words with
# the cursor on word number CURSOR.
check() {
  local title=$1 expected=$2 cursor=$3
  shift 3
  COMP_WORDS=("$@")
  COMP_CWORD=$cursor
  COMPREPLY=()
  _kelpsift
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  if [[ $actual != "$expected" ]]; then
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$title" "$expected" "$actual" >&2
    failures=$((failures + 1))
  fi
}

all_options=$(printf '%s\n' -V -f -h -l -o -t -v --dump-container-pool --format --help \
  --jobs --list-tables --no-header --no-progress --output --pretty --schema --sql-dialect --sql-inserts --clean --record-id --original-names --table \
  --typed \
  --verbose --version |
  LC_ALL=C sort)
check "every option, from the usage text" "$all_options" 1 "$bin" -
check "long options by prefix" $'--no-header\n--no-progress' 1 "$bin" --no-
check "formats" $'csv\njson\nsql\nsqlite' 2 "$bin" -f ''
check "a format by prefix" json 2 "$bin" --format j
check "a format after =" sqlite 3 "$bin" --format = sqli
check "SQL dialects" $'postgresql\nsqlite' 2 "$bin" --sql-dialect ''
check "tables of the input later on the line" $'Contacts\nNotizen\nOrders\\ €' 2 \
  "$bin" -t '' Demo.fmp12
check "a table by prefix, escaped for the shell" 'Orders\ €' 3 "$bin" Demo.fmp12 -t O
check "an escaped prefix" 'Orders\ €' 3 "$bin" Demo.fmp12 --table 'Orders\ '
check "a table after =" Contacts 4 "$bin" Demo.fmp12 --table = C
check "the input as a quoted word" Notizen 3 "$bin" "'Demo.fmp12'" -t N
check "no input, no tables" '' 2 "$bin" -t ''
check "an input that is missing" '' 2 "$bin" -t '' missing.fmp12
check ".fmp12 files and directories" $'Demo.fmp12\nother.FMP12\nsub\ntwo words.fmp12' 1 "$bin" ''
check "inputs after options" $'two words.fmp12' 4 "$bin" -o out/ Demo.fmp12 t
check "any file after -o" $'Demo.fmp12\nnotes.txt\nother.FMP12\nsub\ntwo words.fmp12' 2 \
  "$bin" -o ''
# Without a program to ask (none at the typed path, none on PATH), the fixed list stands in for
# the usage text.
mkdir "$work/tools"
for tool in sed tr sort; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done
saved_path=$PATH
PATH=$work/tools
check "options without the program" "$all_options" 1 /nowhere/kelpsift -
check "no tables without the program" '' 2 /nowhere/kelpsift -t '' Demo.fmp12
PATH=$saved_path

[[ $(complete -p kelpsift) == 'complete -F _kelpsift kelpsift' ]] || {
  echo "FAIL: not registered: $(complete -p kelpsift)" >&2
  failures=$((failures + 1))
}
if ((failures > 0)); then
  echo "completion: $failures check(s) failed" >&2
  exit 1
fi
echo "completion: every check passed"

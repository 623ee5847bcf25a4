# Bash completion for kelpsift: options, the values of -f and --sql-dialect, table names after -t (read with
# `kelpsift -l` from the first input file already on the line) and .fmp12 files.
# Installed as share/bash-completion/completions/kelpsift; it needs no other completion library.

# The options the program knows, from its own usage text; a fixed list if it does not run.
_kelpsift_options() {
  local program=$1 options
  options=$("$program" --help 2>&1 |
    sed -n -E 's/^ +(-[A-Za-z], )?(--[a-z][a-z-]*).*/\1\2/p' | tr -d ',')
  if [[ -z $options ]]; then
    options='-f --format -t --table -o --output -l --list-tables -v --verbose --no-progress --jobs --schema
      --no-header --pretty --typed -V --version -h --help --dump-container-pool --sql-dialect
      --sql-inserts --clean --record-id --original-names'
  fi
  printf '%s\n' $options
}

# A word as the shell will pass it: quotes and backslashes removed, a leading ~/ expanded.
_kelpsift_dequote() {
  local word=$1
  if [[ $word == \'*\' || $word == \"*\" ]]; then
    word=${word:1:${#word}-2}
  elif [[ $word == \'* || $word == \"* ]]; then
    word=${word:1}
  else
    word=${word//\\/}
  fi
  [[ $word == '~/'* ]] && word=$HOME/${word:2}
  printf '%s' "$word"
}

# Text with every character the shell treats specially escaped by a backslash.
_kelpsift_escape() {
  local text=$1 escaped='' character i
  local specials=$' \t\n"\'\\$`!&;|<>()[]{}*?#~^='
  for ((i = 0; i < ${#text}; i++)); do
    character=${text:i:1}
    [[ $specials == *"$character"* ]] && escaped+='\'
    escaped+=$character
  done
  printf '%s' "$escaped"
}

# The first operand on the line that names an existing file.
_kelpsift_first_input() {
  local i word previous
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    ((i == COMP_CWORD)) && continue
    word=${COMP_WORDS[i]}
    previous=${COMP_WORDS[i - 1]}
    case $previous in
      -f | --format | -t | --table | -o | --output | --jobs | --sql-dialect | =) continue ;;
    esac
    [[ $word == -* ]] && continue
    word=$(_kelpsift_dequote "$word")
    if [[ -f $word ]]; then
      printf '%s' "$word"
      return
    fi
  done
}

_kelpsift_tables() {
  local program=$1 prefix=$2 input name
  input=$(_kelpsift_first_input)
  [[ -n $input ]] || return
  while IFS= read -r name; do
    [[ $name == "$prefix"* ]] && COMPREPLY+=("$(_kelpsift_escape "$name")")
  done < <("$program" -l -- "$input" 2>/dev/null)
}

_kelpsift() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=''
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--format=js" reaches the function as "--format", "=", "js".
  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=''
  fi
  local program=${COMP_WORDS[0]}
  [[ $program == '~/'* ]] && program=$HOME/${program:2}
  command -v -- "$program" >/dev/null 2>&1 || program=kelpsift

  COMPREPLY=()
  case $prev in
    -f | --format)
      mapfile -t COMPREPLY < <(compgen -W 'csv json sqlite sql' -- "$cur")
      return
      ;;
    --sql-dialect)
      mapfile -t COMPREPLY < <(compgen -W 'postgresql sqlite' -- "$cur")
      return
      ;;
    -t | --table)
      _kelpsift_tables "$program" "$(_kelpsift_dequote "$cur")"
      return
      ;;
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --jobs)
      return  # a number: nothing to offer
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_kelpsift_options "$program")" -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -X '!*.[Ff][Mm][Pp]12' -- "$cur"; compgen -d -- "$cur")
}

complete -F _kelpsift kelpsift

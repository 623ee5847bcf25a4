#!/usr/bin/env bash
# The front end's folders are layers: reader, output, writers, pipeline, app, from the lowest
# up. A file may include its own folder's headers and those of lower folders, never a higher
# one's; a planted upward include makes this test fail with the file and the line. The reader
# prints nothing: its words go to the sink the front end sets, so a standard stream or a call
# that prints, anywhere under src/reader, fails the test the same way (formatting into a
# buffer, as snprintf does, is no printing).
set -euo pipefail
source_dir=$1
rank() {
  case $1 in
    reader) echo 0 ;; output) echo 1 ;; writers) echo 2 ;; pipeline) echo 3 ;; app) echo 4 ;;
    *) echo -1 ;;
  esac
}
failures=0
for folder in reader output writers pipeline app; do
  own=$(rank "$folder")
  for file in "$source_dir"/src/"$folder"/*.h "$source_dir"/src/"$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r line; do
      included=${line#*\"}
      included=${included%%/*}
      if [ "$(rank "$included")" -gt "$own" ]; then
        echo "upward include: ${file#"$source_dir"/}: $line"
        failures=$((failures + 1))
      fi
    done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
  done
done
printing='\b(stdout|stderr|std::cout|std::cerr|std::clog|STDOUT_FILENO|STDERR_FILENO)\b'
printing+='|\b(printf|vprintf|fprintf|vfprintf|dprintf|puts|fputs|putchar|fputc|putc|perror|fwrite)[[:space:]]*\('
printing+='|\bwrite[[:space:]]*\([[:space:]]*[12][[:space:]]*,'
while IFS= read -r line; do
  echo "the reader prints: ${line#"$source_dir"/}"
  failures=$((failures + 1))
done < <(grep -nE "$printing" "$source_dir"/src/reader/*.h "$source_dir"/src/reader/*.cpp || true)
[ -d "$source_dir/src/export" ] && { echo "src/export/ still exists"; failures=$((failures + 1)); }
if [ "$failures" -gt 0 ]; then exit 1; fi
echo "layers: no include runs upward, and the reader prints nothing"

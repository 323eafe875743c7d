#!/usr/bin/env bash
# Regenerates the data directory into a scratch folder and compares it, file by file, with the one
# the build made (fonts come from their own tool); then checks every map with pindrel-map and that
# the contact sheet renders.
set -euo pipefail
build=$1
source=$2
data=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
data=${data:-$build/data}
if [ ! -f "$data/game.png" ]; then
  echo "no generated data directory at $data: skipped"
  exit 0
fi
# A sanitizer build is slow at drawing: it regenerates the cheaper parts (its compiler differs from
# the one that made the data, which is the stronger check) and leaves the contact sheet out.
sanitize=$(sed -n 's/^PINDREL_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
parts=()
dirs=(.)
if [ "$sanitize" = ON ]; then
  parts=(mapres skins sounds maps)
  dirs=(./mapres ./skins ./audio ./maps)
fi
scratch=$build/tests/data_reproducible
rm -rf "$scratch"
mkdir -p "$scratch"
# A skin no source makes any more must not survive a full regeneration.
mkdir -p "$scratch/data/skins"
touch "$scratch/data/skins/gone.png"
"$build/pindrel-assets" build "$scratch/data" "$source" "${parts[@]}" > "$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
if [ ${#parts[@]} -eq 0 ] && [ -e "$scratch/data/skins/gone.png" ]; then
  echo "a stale skin survived the regeneration"
  exit 1
fi
rm -f "$scratch/data/skins/gone.png"
(cd "$data" && find "${dirs[@]}" -type f ! -path './fonts/*' | LC_ALL=C sort | xargs sha256sum) > "$scratch/expected"
(cd "$scratch/data" && find "${dirs[@]}" -type f | LC_ALL=C sort | xargs sha256sum) > "$scratch/actual"
if ! diff -u "$scratch/expected" "$scratch/actual"; then
  echo "the data directory is not reproducible"
  exit 1
fi
for map in "$data"/maps/*.map; do
  "$build/pindrel-map" info "$map" > "$scratch/info" 2>&1 || { cat "$scratch/info"; echo "pindrel-map rejects $map"; exit 1; }
done
# A broken map source is refused with its line, and no map file is left behind for it.
mkdir -p "$scratch/bad/datasrc/maps"
sed 's/^image sky external$/image sky sideways/' "$source/datasrc/maps/dm1.txt" > "$scratch/bad/datasrc/maps/dm1.txt"
sed 's/S/./g' "$source/datasrc/maps/dm2.txt" > "$scratch/bad/datasrc/maps/dm2.txt"
if "$build/pindrel-assets" build "$scratch/data" "$scratch/bad" maps > "$scratch/bad.log" 2>&1; then
  echo "broken map sources were accepted"
  exit 1
fi
line=$(grep -n '^image sky external$' "$source/datasrc/maps/dm1.txt" | cut -d: -f1)
grep -q "dm1.txt:$line: expected: image NAME external|embedded" "$scratch/bad.log"
grep -q 'dm2.txt: the map has no spawn' "$scratch/bad.log"
cmp "$data/maps/dm1.map" "$scratch/data/maps/dm1.map"

if [ "$sanitize" != ON ]; then
  "$build/pindrel-assets" sheet "$scratch/sheet.png" "$data" > /dev/null
  test -s "$scratch/sheet.png"
fi
echo "reproducible: $(wc -l < "$scratch/actual") files"

#!/usr/bin/env bash
# Writes the lead sheet of every fixture and of the demo song, uncompressed and as .mxl, and
# validates every score with xmllint against the MusicXML schema. A file whose lead sheet cannot
# be written must be one that the conversion refuses too.
#   check_lead_sheets.sh WRITE_LEAD_SHEET MAKE_FIXTURES TORVIN_CONVERT WORK_DIR DEMO_DIR SCHEMA_ROOT
set -euo pipefail
write=$1 make_fixtures=$2 convert=$3 work=$4 demo=$5 schemas=$6

schema=$schemas/musicxml-4.0
if [ ! -f "$schema/musicxml.xsd" ]; then
  echo "note: no MusicXML 4.0 schema in $(basename "$schemas")/musicxml-4.0; validating against 3.0"
  schema=$schemas/musicxml-3.0
fi
export XML_CATALOG_FILES=$schema/catalog.xml

rm -rf "$work"
mkdir -p "$work/fixtures" "$work/demo"
"$make_fixtures" "$work/fixtures" > /dev/null
cp "$demo"/* "$work/demo/"

written=0 refused=0 failed=0
validate() {
  if ! xmllint --noout --nonet --schema "$schema/musicxml.xsd" "$1" 2> "$1.log"; then
    echo "FAIL: $1 is not valid:"
    head -5 "$1.log"
    failed=$((failed + 1))
  fi
}
for ex in "$work"/fixtures/*.EX "$work"/demo/*.EX; do
  dir=$(dirname "$ex")
  base=${ex%.*}
  if ! "$write" --library "$dir" "$ex" "$base.musicxml" 2> "$base.err" ||
    ! "$write" --library "$dir" --mxl "$ex" "$base.mxl" 2>> "$base.err"; then
    # The conversion of the same file must fail as well.
    if "$convert" --library "$dir" "$ex" > "$base.convert" 2>&1; then
      echo "FAIL: no lead sheet for $(basename "$ex"), which converts: $(tail -1 "$base.err")"
      failed=$((failed + 1))
    else
      refused=$((refused + 1))
    fi
    continue
  fi
  written=$((written + 1))
  validate "$base.musicxml"
  # The container: mimetype first and stored, the score named by META-INF/container.xml.
  mkdir -p "$base.unpacked"
  (cd "$base.unpacked" && unzip -q -o "$base.mxl")
  entries=$(unzip -Z1 "$base.mxl")
  method=$(unzip -Zv "$base.mxl" mimetype | sed -n 's/.*compression method: *//p')
  if [ "${entries%%$'\n'*}" != mimetype ] || [ "${method%% *}" != none ] ||
    [ "$(cat "$base.unpacked/mimetype")" != application/vnd.recordare.musicxml ]; then
    echo "FAIL: $base.mxl: mimetype is not the first, stored entry"
    failed=$((failed + 1))
  fi
  root=$(sed -n 's/.*full-path="\([^"]*\)".*/\1/p' "$base.unpacked/META-INF/container.xml")
  validate "$base.unpacked/$root"
  if ! cmp -s "$base.unpacked/$root" "$base.musicxml"; then
    echo "FAIL: $base.mxl does not hold the same score as $base.musicxml"
    failed=$((failed + 1))
  fi
done
echo "lead sheets: $written written and validated twice each, $refused refused like the conversion"
[ "$written" -gt 0 ] && [ "$failed" -eq 0 ]

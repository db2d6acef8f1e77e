#!/usr/bin/env bash
# Converts every fixture and the demo song with a lead sheet, uncompressed, as .mxl and with the
# backing parts, and validates every score with xmllint against the MusicXML 4.0 schema (and the
# container of every .mxl against container.xsd). The .MID and .SLG must be the same bytes as
# without a lead sheet.
#   check_lead_sheets.sh MAKE_FIXTURES TORVIN_CONVERT WORK_DIR DEMO_DIR SCHEMA_ROOT
set -euo pipefail
make_fixtures=$1 convert=$2 work=$3 demo=$4 schemas=$5

schema=$schemas/musicxml-4.0
for file in musicxml.xsd container.xsd xlink.xsd xml.xsd catalog.xml; do
  if [ ! -f "$schema/$file" ]; then
    echo "FAIL: the MusicXML 4.0 schema is missing: no $file in $schema"
    exit 1
  fi
done
export XML_CATALOG_FILES=$schema/catalog.xml

rm -rf "$work"
mkdir -p "$work/fixtures" "$work/demo"
"$make_fixtures" "$work/fixtures" > /dev/null
cp "$demo"/* "$work/demo/"

written=0 failed=0
validate() {
  local xsd=${2:-musicxml.xsd}
  if ! xmllint --noout --nonet --schema "$schema/$xsd" "$1" 2> "$1.log"; then
    echo "FAIL: $1 is not valid:"
    head -5 "$1.log"
    failed=$((failed + 1))
  fi
}
for ex in "$work"/fixtures/*.EX "$work"/demo/*.EX; do
  dir=$(dirname "$ex")
  base=${ex%.*}
  "$convert" --library "$dir" "$ex" > "$base.plain.log"
  cp "$base.MID" "$base.plain.MID"
  cp "$base.SLG" "$base.plain.SLG"
  "$convert" --library "$dir" --musicxml "$ex" > "$base.log"
  "$convert" --library "$dir" --mxl "$ex" >> "$base.log"
  if ! cmp -s "$base.MID" "$base.plain.MID" || ! cmp -s "$base.SLG" "$base.plain.SLG"; then
    echo "FAIL: $(basename "$ex"): the .MID or .SLG changed with a lead sheet"
    failed=$((failed + 1))
  fi
  mv "$base.musicxml" "$base.lead.musicxml"
  "$convert" --library "$dir" --musicxml-backing "$ex" >> "$base.log"
  mv "$base.musicxml" "$base.backing.musicxml"
  mv "$base.lead.musicxml" "$base.musicxml"
  validate "$base.backing.musicxml"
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
  validate "$base.unpacked/META-INF/container.xml" container.xsd
  root=$(sed -n 's/.*full-path="\([^"]*\)".*/\1/p' "$base.unpacked/META-INF/container.xml")
  validate "$base.unpacked/$root"
  if ! cmp -s "$base.unpacked/$root" "$base.musicxml"; then
    echo "FAIL: $base.mxl does not hold the same score as $base.musicxml"
    failed=$((failed + 1))
  fi
done
# The demo's backing: two chord parts, the bass and the drums as a percussion part.
for name in "Chord 1" "Chord 2" "Bass" "Drums"; do
  grep -q "<part-name>$name</part-name>" "$work/demo/DEMO.backing.musicxml" ||
    { echo "FAIL: no part $name in the demo's lead sheet with backing"; failed=$((failed + 1)); }
done
grep -q "<sign>percussion</sign>" "$work/demo/DEMO.backing.musicxml" ||
  { echo "FAIL: the demo's drums are no percussion part"; failed=$((failed + 1)); }
echo "lead sheets: $written songs, each validated as .musicxml, .mxl and with backing parts"
[ "$written" -gt 0 ] && [ "$failed" -eq 0 ]

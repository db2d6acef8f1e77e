#!/usr/bin/env bash
# Converts every fixture, the demo song, a set of generated songs and the lead sheet's edge cases
# with a lead sheet: uncompressed, as .mxl, with the backing parts and in the styles each case
# names (the demo in all of them). The .MID and .SLG must be the same bytes as without a lead
# sheet. Every score is validated with xmllint against the MusicXML 4.0 schema (and the
# container of every .mxl against container.xsd), and read by check_score.py, which must find
# nothing that does not add up.
#   check_lead_sheets.sh MAKE_FIXTURES MAKE_SONGS MAKE_EDGE_SONGS TORVIN_CONVERT WORK_DIR DEMO_DIR
#                        SCHEMA_ROOT
set -euo pipefail
make_fixtures=$1 make_songs=$2 make_edge_songs=$3 convert=$4 work=$5 demo=$6 schemas=$7
here=$(cd "$(dirname "$0")" && pwd)
songs=24 # generated songs

schema=$schemas/musicxml-4.0
for file in musicxml.xsd container.xsd xlink.xsd xml.xsd catalog.xml; do
  if [ ! -f "$schema/$file" ]; then
    echo "FAIL: the MusicXML 4.0 schema is missing: no $file in $schema"
    exit 1
  fi
done
export XML_CATALOG_FILES=$schema/catalog.xml

rm -rf "$work"
mkdir -p "$work/fixtures" "$work/demo" "$work/sheets"
work=$(cd "$work" && pwd)
"$make_fixtures" "$work/fixtures" > /dev/null
"$make_songs" "$work/songs" "$songs" > /dev/null
"$make_edge_songs" "$work/edge" > /dev/null
cp "$demo"/* "$work/demo/"
printf '%s\n' --musicxml --musicxml-backing --swing --one-staff --repeats "--melody 3" \
  "--mxl --musicxml-backing --repeats" > "$work/demo/OPTIONS"

failed=0 written=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# convert EX OPTIONS...: the lead sheet of EX with the options, kept in sheets/ under a name of
# its case and variant; the .MID and .SLG compared with the plain conversion's.
convert_with() {
  local ex=$1 dir base name
  shift
  dir=$(dirname "$ex")
  base=${ex%.*}
  name=$(basename "$dir")-$(basename "$base")$(printf '%s' "$*" | tr -c 'a-z0-9' '_')
  rm -f "$base.musicxml" "$base.mxl"
  local status=0
  # shellcheck disable=SC2068
  "$convert" --library "$dir" $@ "$ex" > "$base.lead.log" 2>&1 || status=$?
  if [ "$status" -ne "$(cat "$base.plain.status")" ]; then
    fail "$ex $*: exit status $status, without a lead sheet $(cat "$base.plain.status")"
    return
  fi
  if ! cmp -s "$base.MID" "$base.plain.MID" || ! cmp -s "$base.SLG" "$base.plain.SLG"; then
    fail "$ex $*: the .MID or .SLG changed with a lead sheet"
  fi
  if [ -f "$base.mxl" ]; then
    mkdir -p "$work/sheets/$name.unpacked"
    mv "$base.mxl" "$work/sheets/$name.mxl"
  elif [ -f "$base.musicxml" ]; then
    mv "$base.musicxml" "$work/sheets/$name.musicxml"
  elif [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
    fail "$ex $*: no lead sheet written"
  fi
  written=$((written + 1))
}

for ex in "$work"/fixtures/*.EX "$work"/demo/*.EX "$work"/songs/*/SONG.EX "$work"/edge/*/SONG.EX; do
  base=${ex%.*}
  status=0
  "$convert" --library "$(dirname "$ex")" "$ex" > "$base.plain.log" 2>&1 || status=$?
  echo "$status" > "$base.plain.status"
  [ -f "$base.MID" ] && cp "$base.MID" "$base.plain.MID" && cp "$base.SLG" "$base.plain.SLG"
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || continue
  options=$(dirname "$ex")/OPTIONS
  if [ -f "$options" ]; then
    while IFS= read -r line; do
      # shellcheck disable=SC2086
      convert_with "$ex" $line
    done < "$options"
  else
    convert_with "$ex" --musicxml
    convert_with "$ex" --mxl
    convert_with "$ex" --musicxml-backing
  fi
done

# The containers: mimetype first and stored, META-INF/container.xml valid, the score it names
# taken out for the checks below.
for mxl in "$work"/sheets/*.mxl; do
  [ -e "$mxl" ] || continue
  unpacked=${mxl%.mxl}.unpacked
  (cd "$unpacked" && unzip -q -o "$mxl")
  entries=$(unzip -Z1 "$mxl")
  method=$(unzip -Zv "$mxl" mimetype | sed -n 's/.*compression method: *//p')
  if [ "${entries%%$'\n'*}" != mimetype ] || [ "${method%% *}" != none ] ||
    [ "$(cat "$unpacked/mimetype")" != application/vnd.recordare.musicxml ]; then
    fail "$mxl: mimetype is not the first, stored entry"
  fi
  if ! xmllint --noout --nonet --schema "$schema/container.xsd" \
    "$unpacked/META-INF/container.xml" 2> "$mxl.log"; then
    fail "$mxl: META-INF/container.xml is not valid:"
    head -5 "$mxl.log"
  fi
  root=$(sed -n 's/.*full-path="\([^"]*\)".*/\1/p' "$unpacked/META-INF/container.xml")
  cp "$unpacked/$root" "${mxl%.mxl}.from-mxl.musicxml"
  plain=${mxl%__mxl.mxl}__musicxml.musicxml
  if [ "$plain" != "${mxl%.mxl}__musicxml.musicxml" ] && [ -f "$plain" ] &&
    ! cmp -s "$unpacked/$root" "$plain"; then
    fail "$mxl does not hold the same score as $plain"
  fi
done

sheets=("$work"/sheets/*.musicxml)
if ! xmllint --noout --nonet --schema "$schema/musicxml.xsd" "${sheets[@]}" \
  > /dev/null 2> "$work/xmllint.log"; then
  grep -v ' validates$' "$work/xmllint.log" | head -10
  fail "$(grep -c 'fails to validate$' "$work/xmllint.log") lead sheets are not valid"
fi
if ! /usr/bin/python3 "$here/check_score.py" "${sheets[@]}" > "$work/check_score.log"; then
  grep -v '^checked ' "$work/check_score.log" | head -20
  fail "check_score.py: $(tail -1 "$work/check_score.log")"
fi
tail -1 "$work/check_score.log"

# The demo's backing: the two chord parts, the bass and the drums, named by their role; the
# drums a percussion part, the bass in the bass clef; the melody's key as without the backing.
backing=$work/sheets/demo-DEMO__musicxml_backing.musicxml
for name in "Chord 1" "Chord 2" "Bass" "Drums"; do
  grep -q "<part-name>$name</part-name>" "$backing" ||
    fail "no part $name in the demo's lead sheet with backing"
done
grep -q "<sign>percussion</sign>" "$backing" || fail "the demo's drums are no percussion part"
[ "$(grep -c '<sign>F</sign>' "$backing")" -ge 1 ] || fail "the demo's bass is not in the bass clef"
plain_key=$(grep -m1 '<fifths>' "$work/sheets/demo-DEMO__musicxml.musicxml")
[ "$(grep -m1 '<fifths>' "$backing")" == "$plain_key" ] ||
  fail "the backing changes the demo's key signature"
echo "lead sheets: ${#sheets[@]} scores of $written conversions validated and checked"
[ "$written" -gt 0 ] && [ "$failed" -eq 0 ]

#!/bin/sh
# Makes the .docx and .odt copies of every .html here with a headless
# LibreOffice (private profile), as a teacher's word processor would save
# them. Run it after changing an .html; the copies are committed.
set -e
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for ext in docx odt; do
  soffice -env:UserInstallation=file://"$profile" --headless --infilter="HTML (StarWriter)" \
    --convert-to "$ext" --outdir . ./*.html >/dev/null
done

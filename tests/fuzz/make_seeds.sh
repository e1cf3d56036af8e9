#!/usr/bin/env bash
# Builds small seed corpora for the fuzz targets from hand-written base
# documents, through the kvxbase tool.
#   make_seeds.sh KVXBASE OUTDIR
# writes OUTDIR/base_document/*.json, OUTDIR/load_base/* (.jsc and .packbase
# bytes) and OUTDIR/unpack/* (containers).
set -euo pipefail
kvxbase=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/base_document" "$out/load_base" "$out/unpack"

header='"version":1,"subject":"Физика","theme":"Оптика","author":"","password":"","lang":0,"time_limit":0,"id_test":0,"id_testing":0,"time_start":0,"srs":0,"userdata":""'

cat > "$work/empty.json" <<JSON
{"FQuestions":[],"FInfo":{"id":101,$header}}
JSON
cat > "$work/kinds.json" <<JSON
{"FQuestions":[
{"FQuestion":"Свет [img]AB.emf[/img]","FKey":"11,","FQuestionID":1,"FBaseID":0,"FBall":1,"FQuestionType":"_Один","FVariants":[{"id":10,"value":"a","index":0},{"id":11,"value":"b","index":0}]},
{"FQuestion":"Два","FKey":"10,12,","FQuestionID":2,"FBaseID":0,"FBall":2,"FQuestionType":"_Несколько","FVariants":[{"id":10,"value":"x","index":0},{"id":11,"value":"y","index":0},{"id":12,"value":"z","index":0}]},
{"FQuestion":"Ряд","FKey":"11,10,","FQuestionID":3,"FBaseID":0,"FBall":1,"FQuestionType":"_Послед","FVariants":[{"id":10,"value":"1","index":0},{"id":11,"value":"2","index":0}]},
{"FQuestion":"Пары","FKey":"10=13,11=12,","FQuestionID":4,"FBaseID":0,"FBall":1,"FQuestionType":"_Соотв","FVariants":[{"id":10,"value":"a","index":0},{"id":11,"value":"b","index":0},{"id":12,"value":"1","index":1},{"id":13,"value":"2","index":1}]},
{"FQuestion":"Текст","FKey":"10,","FQuestionID":5,"FBaseID":0,"FBall":1,"FQuestionType":"_Текст","FVariants":[{"id":10,"value":"ответ","index":0}]}
],"FInfo":{"id":202,$header}}
JSON
mkdir -p "$work/202"
printf 'EMF picture bytes' > "$work/202/AB.emf"

for doc in empty kinds; do
  cp "$work/$doc.json" "$out/base_document/$doc.json"
  "$kvxbase" make "$work/$doc.json" "$work/$doc.packbase"
  "$kvxbase" unpack "$work/$doc.packbase" "$work/$doc.out"
  cp "$work/$doc.packbase" "$out/load_base/$doc.packbase"
  cp "$work/$doc.packbase" "$out/unpack/$doc.packbase"
  cp "$work/$doc.out/"*.jsc "$out/load_base/$doc.jsc"
  # A one-byte pad of 0 leaves the document readable, so mutations reach the JSON.
  { printf '\001\001\000'; cat "$work/$doc.json"; printf '\n'; } > "$out/load_base/$doc.pad1.jsc"
done

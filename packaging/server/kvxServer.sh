#!/bin/sh
# kvxServer of the lumora-server package: the installation is in
# /var/lib/lumora unless --root names another one.
for arg in "$@"; do
  if [ "$arg" = "--root" ]; then exec /usr/lib/lumora/bin/kvxServer "$@"; fi
done
exec /usr/lib/lumora/bin/kvxServer "$@" --root /var/lib/lumora

#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests and benchmarks.
#
#   pg-test-cluster.sh start PORT [fast]   initdb into /tmp/lumora-pg-PORT and start it
#   pg-test-cluster.sh stop PORT           stop it and remove the folder
#
# The cluster listens on 127.0.0.1:PORT only, with its socket in its own
# folder, and its superuser is "lumora" (trust, loopback only). initdb
# refuses to run as root, so under root the cluster belongs to "nobody".
# "fast" turns off fsync: for tests, where a power cut does not matter;
# benchmarks leave it on so that a commit costs what it costs in a school.
# The connection URL is printed on start:
#   postgresql://lumora@127.0.0.1:PORT/lumora
set -euo pipefail

action=${1:-}
port=${2:-}
mode=${3:-}
if [[ -z "$action" || ! "$port" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 start|stop PORT [fast]" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [[ -z "$bindir" || ! -x "$bindir/initdb" ]]; then
  echo "PostgreSQL server programs not found (Debian package postgresql)" >&2
  exit 1
fi
dir=/tmp/lumora-pg-$port

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$action" in
  start)
    # A cluster left by a run that was killed is replaced, not reused.
    stop_cluster
    mkdir -p "$dir"
    [[ $(id -u) -eq 0 ]] && chown nobody "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U lumora -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    opts="-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c max_connections=600"
    if [[ "$mode" == fast ]]; then opts+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"; fi
    if ! as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "$opts" -w -t 60 start >/dev/null; then
      cat "$dir/server.log" >&2 || true
      exit 1
    fi
    as_owner "$bindir/createdb" -h "$dir" -p "$port" -U lumora lumora
    echo "postgresql://lumora@127.0.0.1:$port/lumora"
    ;;
  stop)
    stop_cluster
    ;;
  *)
    echo "usage: $0 start|stop PORT [fast]" >&2
    exit 2
    ;;
esac

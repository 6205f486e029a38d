#!/usr/bin/env bash
# Starts and stops the servers that the tests talk to, each private to one run,
# on loopback, in one temporary folder.
#
#   scripts/test-services.sh start ENVFILE   start them and write their settings to ENVFILE
#   scripts/test-services.sh stop ENVFILE    stop them and remove the folder (never fails)
#
# ENVFILE gets shell assignments (QUARVEL_TEST_SERVICES_DIR, QUARVEL_TEST_PG_*, QUARVEL_TEST_MARIADB_*, QUARVEL_TEST_OIDC_*,
# QUARVEL_TEST_SSH_*, QUARVEL_TEST_WSMAN_*).
# Each server has a start_<name> and a stop_<name> function and is listed in `services`.
set -euo pipefail

services=(postgresql mariadb oidc sshd wsman)

marker=.quarvel-test-services
scripts_dir=$(cd "$(dirname "$0")" && pwd)
pg_bin=/usr/lib/postgresql/15/bin

usage() {
  echo "usage: $0 start|stop ENVFILE" >&2
  exit 2
}

# Runs a command as the owner of the server files: the system user when we are root
# (PostgreSQL refuses to run as root), ourselves otherwise.
run_as() {
  local user=$1
  shift
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

random_secret() {
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n'
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A free port in the high range; the caller retries when another process takes it first.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return 0; }
  done
  echo "no free port found" >&2
  return 1
}

# Ends the process whose id the file holds, if any.
kill_pidfile() {
  local pid
  pid=$(cat "$1" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null || true
}

# Waits until the server started in the background (its pid in PIDFILE) answers the URL; fails
# when it exits first or does not answer within 10 s. CURL_FLAGS: -f to also want a success status.
await_server() {
  local url=$1 pidfile=$2 curl_flags=$3
  for _ in $(seq 100); do
    curl -s $curl_flags -o /dev/null "$url" && return 0
    kill -0 "$(cat "$pidfile")" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Each server writes its settings to a file of its own (the servers start side by side).
env_line() {
  printf '%s=%q\n' "$1" "$2" >>"$env_tmp.$service"
}

# --- PostgreSQL 15 ---------------------------------------------------------

start_postgresql() {
  local dir=$services_dir/pg user=postgres owner password port attempt
  owner=$(id -un)
  [[ $(id -u) -eq 0 ]] && owner=postgres
  if [[ ! -x $pg_bin/initdb ]]; then
    echo "PostgreSQL 15 is not installed ($pg_bin/initdb missing): run scripts/install-deps.sh build test" >&2
    return 1
  fi
  getent passwd "$owner" >/dev/null || { echo "system user $owner is missing" >&2; return 1; }

  mkdir -p "$dir"
  chown "$owner" "$dir"
  chmod 700 "$dir"
  password=$(random_secret)
  (umask 077; printf '%s\n' "$password" >"$dir/pwfile")
  chown "$owner" "$dir/pwfile"

  # --no-sync: the cluster lives for one run, and syncing its files took half of initdb's time.
  run_as "$owner" "$pg_bin/initdb" --no-sync -D "$dir/data" -U "$user" --pwfile="$dir/pwfile" \
    --auth-local=peer --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  rm -f "$dir/pwfile"

  # Durability is pointless for a cluster that lives for one test run.
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if run_as "$owner" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=300 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >/dev/null; then
      env_line QUARVEL_TEST_PG_HOST 127.0.0.1
      env_line QUARVEL_TEST_PG_PORT "$port"
      env_line QUARVEL_TEST_PG_USER "$user"
      env_line QUARVEL_TEST_PG_PASSWORD "$password"
      echo "PostgreSQL started on 127.0.0.1:$port"
      return 0
    fi
    echo "PostgreSQL did not start on port $port (attempt $attempt)" >&2
  done
  tail -n 20 "$dir/server.log" >&2 || true
  return 1
}

stop_postgresql() {
  local dir=$services_dir/pg owner pid
  [[ -f $dir/data/postmaster.pid ]] || return 0
  owner=$(stat -c %U "$dir/data")
  run_as "$owner" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 && return 0
  # pg_ctl could not stop it: end the postmaster we started, by its id.
  pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)
  if [[ $pid =~ ^[0-9]+$ ]]; then
    kill -QUIT "$pid" 2>/dev/null || true
  fi
}

# --- MariaDB 10.11 ----------------------------------------------------------
# A private data folder, owned by the system user mysql when we are root; the test user has every
# right on its database "quarvel_test" and may create others named "quarvel_test_%".

start_mariadb() {
  local dir=$services_dir/mariadb owner password sql_password port attempt
  owner=$(id -un)
  [[ $(id -u) -eq 0 ]] && owner=mysql
  if ! command -v mariadbd >/dev/null && [[ ! -x /usr/sbin/mariadbd ]]; then
    echo "MariaDB server is not installed: run scripts/install-deps.sh build test" >&2
    return 1
  fi
  mkdir -p "$dir"
  chown "$owner" "$dir"
  chmod 700 "$dir"
  # --debug-no-sync: a server that lives for one run needs no sync calls (they took half the install).
  run_as "$owner" mariadb-install-db --no-defaults --user="$owner" --datadir="$dir/data" \
    --auth-root-authentication-method=socket --skip-test-db --debug-no-sync >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; return 1; }
  # Characters that a connection string or URL would take for syntax: every client must pass them through.
  password="$(random_secret)' \\=&@:;{}x"
  sql_password=${password//\\/\\\\}
  sql_password=${sql_password//\'/\'\'}
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    run_as "$owner" /usr/sbin/mariadbd --no-defaults --user="$owner" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --log-error="$dir/error.log" \
      --innodb-flush-log-at-trx-commit=0 --debug-no-sync --max-connections=300 >/dev/null 2>&1 &
    for _ in $(seq 200); do
      mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
      sleep 0.1
    done
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -e "CREATE DATABASE quarvel_test;
        CREATE USER 'quarvel'@'127.0.0.1' IDENTIFIED BY '$sql_password';
        GRANT ALL ON \`quarvel\\_test%\`.* TO 'quarvel'@'127.0.0.1';" || return 1
      env_line QUARVEL_TEST_MARIADB_HOST 127.0.0.1
      env_line QUARVEL_TEST_MARIADB_PORT "$port"
      env_line QUARVEL_TEST_MARIADB_USER quarvel
      env_line QUARVEL_TEST_MARIADB_PASSWORD "$password"
      env_line QUARVEL_TEST_MARIADB_DATABASE quarvel_test
      echo "MariaDB started on 127.0.0.1:$port"
      return 0
    fi
    stop_mariadb
    echo "MariaDB did not start on port $port (attempt $attempt)" >&2
  done
  tail -n 20 "$dir/error.log" >&2 || true
  return 1
}

stop_mariadb() {
  local dir=$services_dir/mariadb
  [[ -S $dir/mysqld.sock ]] && mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot shutdown >/dev/null 2>&1 && return 0
  kill_pidfile "$dir/mysqld.pid"
}

# --- OpenID provider (npm oidc-provider on Node.js) ----------------------

oidc_provider_version=8.8.1

start_oidc() {
  local dir=$services_dir/oidc cache port app_port attempt
  command -v node >/dev/null && command -v npm >/dev/null ||
    { echo "Node.js or npm is missing: run scripts/install-deps.sh build test" >&2; return 1; }
  # The package is kept between runs, outside the source tree.
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarvel/oidc-provider-$oidc_provider_version
  if [[ ! -f $cache/node_modules/oidc-provider/package.json ]]; then
    mkdir -p "$cache"
    # Debian's Node.js trusts only its own CA list: give npm the system's, which holds any local CA.
    local ca=()
    [[ -f /etc/ssl/certs/ca-certificates.crt ]] && ca=(--cafile=/etc/ssl/certs/ca-certificates.crt)
    (cd "$cache" && npm install "${ca[@]}" --no-audit --no-fund --loglevel=error "oidc-provider@$oidc_provider_version" >npm.log 2>&1) ||
      { cat "$cache/npm.log" >&2; return 1; }
  fi
  mkdir -p "$dir"
  # Node finds the package from the script's folder.
  cp "$scripts_dir/oidc-provider.mjs" "$cache/oidc-provider.mjs"
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    app_port=$(free_port)
    node "$cache/oidc-provider.mjs" "$port" "$app_port" >"$dir/provider.log" 2>&1 &
    echo $! >"$dir/pid"
    if await_server "http://127.0.0.1:$port/.well-known/openid-configuration" "$dir/pid" -f; then
      env_line QUARVEL_TEST_OIDC_ISSUER "http://127.0.0.1:$port"
      env_line QUARVEL_TEST_OIDC_APP_PORT "$app_port"
      env_line QUARVEL_TEST_OIDC_CLIENT_ID test-app
      env_line QUARVEL_TEST_OIDC_CLIENT_SECRET test-secret
      echo "OpenID provider started on 127.0.0.1:$port"
      return 0
    fi
    stop_oidc
    echo "OpenID provider did not start on port $port (attempt $attempt)" >&2
  done
  tail -n 20 "$dir/provider.log" >&2 || true
  return 1
}

stop_oidc() {
  kill_pidfile "$services_dir/oidc/pid"
  rm -f "$services_dir/oidc/pid"
}

# --- OpenSSH server --------------------------------------------------------
# Three ports that behave as three nodes, and a fourth whose "shell" is a fake pwsh that records
# the command text it gets (a WINDOWS node). As root the test user quarvel-ssh-test is created
# once, with one password per boot; otherwise the caller logs in as itself, by key only.

start_sshd() {
  local dir=$services_dir/ssh user password passphrase port ports=() listen="" attempt i
  if [[ ! -x /usr/sbin/sshd ]]; then
    echo "OpenSSH server is not installed: run scripts/install-deps.sh build test" >&2
    return 1
  fi
  mkdir -p "$dir/ak" "$dir/pwsh"
  password=
  if [[ $(id -u) -eq 0 ]]; then
    user=quarvel-ssh-test
    # One password per boot, kept root-only: test runs side by side would otherwise change it
    # under each other's logins.
    local pwfile=/run/quarvel-ssh-test.password
    exec 9>/run/quarvel-ssh-test.lock
    flock 9
    getent passwd "$user" >/dev/null || useradd -m -s /bin/bash "$user"
    [[ -s $pwfile ]] || (umask 077; random_secret >"$pwfile")
    password=$(<"$pwfile")
    echo "$user:$password" | chpasswd
    exec 9>&-
    chown "$user" "$dir/pwsh"
    mkdir -p /run/sshd
  else
    user=$(id -un)
  fi
  passphrase=$(random_secret)
  # The keys are made side by side (an RSA key takes seconds on a slow machine).
  local keygens=() pid
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" </dev/null &
  keygens+=($!)
  ssh-keygen -q -t ed25519 -N '' -f "$dir/id_ed25519" </dev/null &
  keygens+=($!)
  ssh-keygen -q -t ed25519 -N "$passphrase" -f "$dir/id_ed25519_passphrase" </dev/null &
  keygens+=($!)
  ssh-keygen -q -t rsa -b 3072 -N '' -f "$dir/id_rsa" </dev/null &
  keygens+=($!)
  ssh-keygen -q -t rsa -b 3072 -m PEM -N "$passphrase" -f "$dir/id_rsa_pem_passphrase" </dev/null &
  keygens+=($!)
  for pid in "${keygens[@]}"; do
    wait "$pid"
  done
  cat "$dir"/id_*.pub >"$dir/ak/$user"
  cat >"$dir/fake-pwsh" <<EOS
#!/bin/bash
# Records the command text, as a PowerShell login shell would receive it.
printf '%s' "\$SSH_ORIGINAL_COMMAND" >"$dir/pwsh/recorded"
echo "pwsh ran"
EOS
  chmod 755 "$dir/fake-pwsh"
  for attempt in 1 2 3 4 5; do
    ports=()
    listen=""
    for i in 1 2 3 4; do
      port=$(free_port)
      ports+=("$port")
      listen+="ListenAddress 127.0.0.1:$port"$'\n'
    done
    cat >"$dir/sshd_config" <<EOS
${listen}HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/ak/%u
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowTcpForwarding yes
Subsystem sftp internal-sftp
MaxStartups 200:30:400
MaxSessions 200
Match LocalPort ${ports[3]}
  ForceCommand $dir/fake-pwsh
EOS
    if /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"; then
      for _ in $(seq 100); do
        [[ -s $dir/sshd.pid ]] && port_in_use "${ports[0]}" && break
        sleep 0.05
      done
      env_line QUARVEL_TEST_SSH_HOST 127.0.0.1
      env_line QUARVEL_TEST_SSH_PORTS "${ports[*]:0:3}"
      env_line QUARVEL_TEST_SSH_PWSH_PORT "${ports[3]}"
      env_line QUARVEL_TEST_SSH_USER "$user"
      env_line QUARVEL_TEST_SSH_PASSWORD "$password"
      env_line QUARVEL_TEST_SSH_PASSPHRASE "$passphrase"
      env_line QUARVEL_TEST_SSH_DIR "$dir"
      echo "OpenSSH server started on 127.0.0.1:${ports[*]}"
      return 0
    fi
    echo "OpenSSH server did not start (attempt $attempt)" >&2
  done
  tail -n 20 "$dir/sshd.log" >&2 || true
  return 1
}

stop_sshd() {
  kill_pidfile "$services_dir/ssh/sshd.pid"
}

# --- WinRM (a fake Windows host's WS-Management service) -------------------
# scripts/wsman-fake.py over HTTPS with a self-signed certificate, Basic and NTLMv2 logins for
# one user with a fresh password; it logs each request to requests.jsonl in its folder.

start_wsman() {
  local dir=$services_dir/wsman user=quarvel-winrm password nt_hash port attempt
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  password=$(random_secret)
  # NTLM keeps the MD4 hash of the UTF-16LE password; OpenSSL 3 has MD4 in its legacy provider.
  nt_hash=$(printf %s "$password" | iconv -f UTF-8 -t UTF-16LE |
    openssl dgst -md4 -provider legacy -provider default -r | cut -d' ' -f1)
  [[ $nt_hash =~ ^[0-9a-f]{32}$ ]] || { echo "Unable to compute the NT hash (OpenSSL legacy provider)" >&2; return 1; }
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    WSMAN_USER=$user WSMAN_PASSWORD=$password WSMAN_NT_HASH=$nt_hash \
      /usr/bin/python3 "$scripts_dir/wsman-fake.py" "$port" "$dir" >"$dir/fake.log" 2>&1 &
    echo $! >"$dir/pid"
    # Any answer will do: the fake takes only POST.
    if await_server "https://127.0.0.1:$port/wsman" "$dir/pid" -k; then
      env_line QUARVEL_TEST_WSMAN_HOST 127.0.0.1
      env_line QUARVEL_TEST_WSMAN_PORT "$port"
      env_line QUARVEL_TEST_WSMAN_USER "$user"
      env_line QUARVEL_TEST_WSMAN_PASSWORD "$password"
      env_line QUARVEL_TEST_WSMAN_DIR "$dir"
      echo "WinRM fake started on 127.0.0.1:$port"
      return 0
    fi
    stop_wsman
    echo "WinRM fake did not start on port $port (attempt $attempt)" >&2
  done
  tail -n 20 "$dir/fake.log" >&2 || true
  return 1
}

stop_wsman() {
  kill_pidfile "$services_dir/wsman/pid"
  rm -f "$services_dir/wsman/pid"
}

# --- Commands --------------------------------------------------------------

stop_all() {
  local s
  [[ -n ${services_dir:-} && -f $services_dir/$marker ]] || return 0
  for s in "${services[@]}"; do
    "stop_$s" || echo "Unable to stop $s" >&2
  done
  rm -rf -- "$services_dir"
}

cmd_start() {
  local s
  if [[ $(id -u) -eq 0 ]]; then
    services_dir=$(mktemp -d /tmp/quarvel-services.XXXXXX)
  else
    services_dir=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-services.XXXXXX")
  fi
  chmod 755 "$services_dir"
  touch "$services_dir/$marker"
  # The servers run as another user, who may not enter the caller's folder.
  cd "$services_dir"
  env_tmp=$services_dir/env
  (umask 077; : >"$env_tmp")
  # A failed start leaves nothing behind: the caller only stops what started well.
  trap 'stop_all' EXIT
  printf '%s=%q\n' QUARVEL_TEST_SERVICES_DIR "$services_dir" >"$env_tmp"
  # The servers start side by side: most of a start is waiting (initdb, key generation, a server
  # coming up), and one after the other took most of a minute. Each start's output is shown whole.
  local pids=() failed=0 i
  for s in "${services[@]}"; do
    (umask 077; : >"$env_tmp.$s")
    (service=$s; "start_$s") >"$services_dir/start.$s.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!services[@]}"; do
    s=${services[$i]}
    wait "${pids[$i]}" || { failed=1; echo "Unable to start $s" >&2; }
    cat "$services_dir/start.$s.log"
    [[ -f $env_tmp.$s ]] && cat "$env_tmp.$s" >>"$env_tmp"
  done
  [[ $failed -eq 0 ]] || return 1
  cp "$env_tmp" "$env_file"
  trap - EXIT
}

cmd_stop() {
  services_dir=
  if [[ -f $env_file ]]; then
    services_dir=$(
      set +u
      # shellcheck disable=SC1090
      source "$env_file" >/dev/null 2>&1
      echo "${QUARVEL_TEST_SERVICES_DIR:-}"
    ) || services_dir=
  fi
  stop_all || true
}

[[ $# -eq 2 ]] || usage
env_file=$2
case "$1" in
  start) cmd_start ;;
  stop) cmd_stop || true; exit 0 ;;
  *) usage ;;
esac

#!/usr/bin/env bash
# Installs the Debian 12 packages that Quarvel needs to build, run and test.
# Idempotent: only packages that are missing are installed. Works as root or through sudo.
set -euo pipefail

build_pkgs=(
  build-essential g++ cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  nlohmann-json3-dev libsoci-dev libpq-dev libmariadb-dev libsqlite3-dev unixodbc unixodbc-dev
  odbc-postgresql odbc-mariadb tdsodbc libssh-dev libcurl4-openssl-dev libical-dev
  libhowardhinnant-date-dev libcrypt-dev libssl-dev libyaml-cpp-dev libfmt-dev libpugixml-dev
  tzdata ca-certificates
)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  postgresql-15 postgresql-client-15 sqlite3 curl wrk hyperfine chromium python3-dateutil
  chromium-driver python3-selenium openssh-client openssh-server python3-aiosmtpd openssl
  ansible-core
)
# Node.js and npm run the tests' OpenID provider: Debian's, unless the machine has them already.
command -v node >/dev/null || test_pkgs+=(nodejs)
command -v npm >/dev/null || test_pkgs+=(npm)
fuzz_pkgs=(clang)

sets=("${@:-build}")
want=("${build_pkgs[@]}")
for s in "${sets[@]}"; do
  case "$s" in
    build) ;;
    test) want+=("${test_pkgs[@]}") ;;
    fuzz) want+=("${fuzz_pkgs[@]}") ;;
    *) echo "usage: $0 [build] [test] [fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

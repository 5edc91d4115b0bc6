#!/bin/sh
# Installs what the build, the tests and (with "bench") the benchmarks need.
# Idempotent and quiet: it only calls apt-get when a package is missing.
set -eu

PACKAGES="g++ cmake ninja-build pkg-config make
libboost1.81-dev libboost-stacktrace1.81-dev libssl-dev libnghttp2-dev zlib1g-dev
libcurl4-openssl-dev libyaml-cpp-dev libtomlplusplus-dev libfmt-dev
libgtest-dev libgmock-dev curl openssl nghttp2-client python3"
if [ "${1:-}" = "bench" ]; then
  PACKAGES="$PACKAGES libbenchmark-dev wrk nginx libspdlog-dev util-linux"
fi
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES="$PACKAGES clang libclang-rt-14-dev"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null

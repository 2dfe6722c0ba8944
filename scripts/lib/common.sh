# Shared by the scripts: run as root or through sudo, and install missing
# Debian packages.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named packages that are not installed yet (one apt-get run).
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

BUILD_PACKAGES=(g++ cmake ninja-build ccache pkg-config libpq-dev libssl-dev zlib1g-dev ca-certificates postgresql procps)
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev gdb
    clang libclang-rt-14-dev python3-cryptography-vectors rapidjson-dev curl slowhttptest openssl
    python3-httpbin python3-ntlm-auth chromium)

# Node.js runs the end-to-end and websocket suites. A machine may carry its own
# Node.js outside Debian's packages (with npm inside); only a machine without
# the commands gets Debian's.
ensure_node() {
    if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then return 0; fi
    ensure_packages nodejs npm
}

# ccache (when the build finds it) may reuse objects across checkouts and build
# folders of one machine: paths are taken relative to the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)}"
export CCACHE_NOHASHDIR=true

#!/bin/sh
# Validates the API document with a Swagger 2.0 validator (@apidevtools/swagger-parser from npm),
# installed on first use into a scratch folder.
#   validate_swagger.sh <swagger.json> <scratch folder>
# Exits 77 (skipped) when node, npm or the npm registry cannot be reached, 1 when the document
# is invalid or the validator cannot be installed although the registry answers.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 <swagger.json> <scratch folder>" >&2
    exit 2
fi
doc=$1
scratch=$2
package=@apidevtools/swagger-parser

skip() {
    echo "SKIP: $*"
    exit 77
}

command -v node >/dev/null 2>&1 || skip "node is not installed, so the Swagger 2.0 validator cannot run"
command -v npm >/dev/null 2>&1 || skip "npm is not installed, so the Swagger 2.0 validator cannot be installed"
[ -r "$doc" ] || { echo "FAIL: cannot read $doc" >&2; exit 1; }
doc=$(cd "$(dirname "$doc")" && pwd)/$(basename "$doc")

mkdir -p "$scratch" || exit 1
if [ ! -f "$scratch/node_modules/$package/package.json" ]; then
    # Bounded waits: an unreachable registry must end in a skip, not in the test's time-out.
    npm_net="--fetch-retries=1 --fetch-timeout=20000 --fetch-retry-maxtimeout=20000"
    # shellcheck disable=SC2086
    if ! npm ping $npm_net >"$scratch/npm-ping.log" 2>&1; then
        tail -n 5 "$scratch/npm-ping.log"
        skip "the npm registry is unreachable ($(npm config get registry)), so $package cannot be installed"
    fi
    [ -f "$scratch/package.json" ] || echo '{"private": true}' >"$scratch/package.json"
    # shellcheck disable=SC2086
    if ! npm install --prefix "$scratch" --no-audit --no-fund --no-package-lock $npm_net "$package" \
        >"$scratch/npm-install.log" 2>&1; then
        cat "$scratch/npm-install.log"
        echo "FAIL: npm could not install $package although the registry answers" >&2
        exit 1
    fi
fi

# node resolves the package from the scratch folder's node_modules.
cd "$scratch" || exit 1
exec node -e '
const SwaggerParser = require("@apidevtools/swagger-parser");
const file = process.argv[1];
SwaggerParser.validate(file)
  .then((api) => {
    if (api.swagger !== "2.0") throw new Error(`not a Swagger 2.0 document: swagger is ${api.swagger}`);
    console.log(`${file}: valid Swagger ${api.swagger} (${api.info.title} ${api.info.version}, ` +
                `${Object.keys(api.paths).length} paths)`);
  })
  .catch((err) => {
    console.error(`FAIL: ${file}: ${err.message}`);
    process.exit(1);
  });
' "$doc"

#!/usr/bin/env bash
# Packages that Debian does not carry, from the npm registry, pinned, into
# third_party/npm (not committed). Install scripts are not run: we only take
# files out of the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=third_party/npm
pins=(
  onnxruntime-node@1.30.0          # libonnxruntime.so.1 for face detection
  zxcvbn@4.4.2                     # frequency lists of the password guess estimator
  @material-design-icons/svg@0.14.15  # the window's icons
)
need=()
for pin in "${pins[@]}"; do
  name=${pin%@*}
  version=${pin##*@}
  have=$(node -p "try{require('./$prefix/node_modules/$name/package.json').version}catch(e){''}" 2>/dev/null || true)
  [ "$have" = "$version" ] || need+=("$pin")
done
if [ ${#need[@]} -gt 0 ]; then
  mkdir -p "$prefix"
  [ -f "$prefix/package.json" ] || echo '{"name":"hollvane-third-party","private":true}' > "$prefix/package.json"
  npm install --prefix "$prefix" --ignore-scripts --no-audit --no-fund --save-exact "${need[@]}"
fi

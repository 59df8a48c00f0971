#!/usr/bin/env bash
# Builds a demo release for the development service: a stand-in installer signed with
# the development key by the real minisign tool, and the latest.json manifest that
# announces it. Serve the folder with `morvane-devservice --release-dir DIR`.
#
# The installer starts with "MZ", so the updater takes it for an NSIS installer. It is
# also a shell script (the first line is an assignment) that installs nothing: it
# records its path and arguments, one per line, in $MORVANE_DEMO_INSTALLER_LOG (default
# ${TMPDIR:-/tmp}/morvane-demo-installer.log).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out=""
version="1.3.0"
manifest_version=""
base_url="https://localhost:47443/releases"
key="$here/../keys/dev.key"
bad_signature=0

usage() {
  cat >&2 <<USAGE
usage: $0 --out DIR [--version V] [--manifest-version TEXT] [--base-url URL] [--key FILE]
          [--bad-signature]
  --out               folder to write latest.json and the installer into (created)
  --version           version of the release (default 1.3.0)
  --manifest-version  version text written into latest.json (default: the version)
  --base-url          where the service serves the folder's files
                      (default https://localhost:47443/releases)
  --key               minisign secret key (default: the development key)
  --bad-signature     sign other bytes, so verification must fail
USAGE
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="${2:?}"; shift 2 ;;
    --version) version="${2:?}"; shift 2 ;;
    --manifest-version) manifest_version="${2:?}"; shift 2 ;;
    --base-url) base_url="${2:?}"; shift 2 ;;
    --key) key="${2:?}"; shift 2 ;;
    --bad-signature) bad_signature=1; shift ;;
    *) usage ;;
  esac
done
[ -n "$out" ] || usage
[[ "$version" =~ ^[0-9A-Za-z.+-]+$ ]] || { echo "unusable version: $version" >&2; exit 2; }
command -v minisign >/dev/null || { echo "minisign is not installed" >&2; exit 1; }
manifest_version="${manifest_version:-$version}"

mkdir -p "$out"
installer="Morvane-$version-setup.exe"
cat >"$out/$installer" <<INSTALLER
MZ=morvane-demo-installer
# Morvane $version demo installer: records how it was started and installs nothing.
log="\${MORVANE_DEMO_INSTALLER_LOG:-\${TMPDIR:-/tmp}/morvane-demo-installer.log}"
{ printf '%s\n' "\$0"; for arg in "\$@"; do printf '%s\n' "\$arg"; done; } >"\$log.part" &&
  mv "\$log.part" "\$log"
INSTALLER
chmod 0755 "$out/$installer"

signed="$out/$installer"
if [ "$bad_signature" = 1 ]; then
  signed="$(mktemp)"
  trap 'rm -f "$signed" "$signed.minisig"' EXIT
  { cat "$out/$installer"; echo "# tampered"; } >"$signed"
fi
minisign -S -s "$key" -m "$signed" -x "$out/$installer.minisig" \
  -t "$(printf 'file:%s\tversion:%s' "$installer" "$version")" </dev/null >/dev/null
signature="$(base64 -w0 <"$out/$installer.minisig")"

url="${base_url%/}/$installer"
entry="{\"url\": \"$url\", \"signature\": \"$signature\"}"
cat >"$out/latest.json.part" <<MANIFEST
{
  "version": "$manifest_version",
  "notes": "Demo release $version of the development service.",
  "pub_date": "2026-01-01T00:00:00Z",
  "platforms": {
    "windows-x86_64-nsis": $entry,
    "windows-x86_64": $entry
  }
}
MANIFEST
mv "$out/latest.json.part" "$out/latest.json"
echo "$out/latest.json announces $manifest_version ($url)"

#!/usr/bin/env bash
# Agreement with the peers on archives the tools installed here write: each archive is extracted by
# kesra-zip-cli, bsdtar and 7zz side by side and the trees compared (paths of regular files and
# their SHA-256). Prints one line per archive and the totals.
#
#   tools/archive_agreement.sh [BUILD_DIR] [WORK_DIR]
#
# The CLI runs against a throw-away ledger in WORK_DIR with a private keyring (tools/private-keyring.sh).
# Archives that need a password use "agree-pw"; ours gets it on stdin.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-$(mktemp -d /tmp/kesra-agreement.XXXXXX)}
cli="$build/cli/kesra-zip-cli"
mkdir -p "$work"
work=$(cd "$work" && pwd)
src="$work/src" arch="$work/archives" out="$work/out"
rm -rf "$src" "$arch" "$out"
mkdir -p "$src/docs/deep" "$arch" "$out"

# The input tree: text, binary, an empty file, a folder, a non-ASCII name.
printf 'quarterly notes\n' >"$src/notes.txt"
head -c 300000 /dev/urandom >"$src/docs/data.bin"
: >"$src/docs/empty.txt"
printf 'deep\n' >"$src/docs/deep/leaf.txt"
# Text that every method compresses (7zz stores what does not shrink).
seq 1 40000 | sed 's/^/line of the quarterly report /' >"$src/docs/report.txt"
printf 'umlaut\n' >"$src/docs/Größe-名前.txt"
# A file with holes for the sparse formats.
python3 - "$src/sparse.img" <<'EOF'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"head" * 100)
    f.seek(3 * 1024 * 1024)
    f.write(b"tail" * 100)
    f.truncate(4 * 1024 * 1024)
EOF

have() { command -v "$1" >/dev/null 2>&1; }
mk() { # NAME COMMAND... run in $src, archive at $arch/NAME
  local name=$1
  shift
  (cd "$src" && "$@") >/dev/null 2>&1 && [ -s "$arch/$name" ] || { rm -f "$arch/$name"; echo "skip $name (tool failed)" >&2; }
}
plain="notes.txt docs"

if have tar; then
  for f in gnu oldgnu posix ustar v7; do mk "gnutar-$f.tar" tar --format=$f -cf "$arch/gnutar-$f.tar" $plain; done
  for v in 0.0 0.1 1.0; do mk "gnutar-sparse-$v.tar" tar --format=posix --sparse --sparse-version=$v -cf "$arch/gnutar-sparse-$v.tar" sparse.img; done
  mk gnutar-sparse-gnu.tar tar --format=gnu --sparse -cf "$arch/gnutar-sparse-gnu.tar" sparse.img
  mk gnutar-label.tar tar --format=gnu -V "Backup 1" -cf "$arch/gnutar-label.tar" $plain
  mk gnutar-label-only.tar tar --format=gnu -V "Empty" -cf "$arch/gnutar-label-only.tar" --files-from /dev/null
  ln -f "$src/notes.txt" "$src/docs/hard.txt"
  mk gnutar-v7-hardlink.tar tar --format=v7 -cf "$arch/gnutar-v7-hardlink.tar" notes.txt docs
  mk gnutar-pax-hardlink.tar tar --format=posix -cf "$arch/gnutar-pax-hardlink.tar" notes.txt docs
  rm -f "$src/docs/hard.txt"
  mk gnutar-pax-bigtime.tar tar --format=posix --pax-option='mtime:=99999999999.123456789' -cf "$arch/gnutar-pax-bigtime.tar" $plain
  mk gnutar-pax-negtime.tar tar --format=posix --pax-option='mtime:=-86400.5' -cf "$arch/gnutar-pax-negtime.tar" $plain
  mk gnutar-pax-hugetime.tar tar --format=posix --pax-option='mtime:=999999999999999999999' -cf "$arch/gnutar-pax-hugetime.tar" $plain
  mk gnutar-pax-acl.tar tar --format=posix --pax-option='SCHILY.acl.access:=user::rw-' -cf "$arch/gnutar-pax-acl.tar" $plain
  mk gnutar-xattrs.tar tar --format=posix --xattrs -cf "$arch/gnutar-xattrs.tar" $plain
  if have gzip; then mk gnutar.tar.gz tar --format=gnu -czf "$arch/gnutar.tar.gz" $plain; fi
  if have bzip2; then mk gnutar.tar.bz2 tar --format=gnu -cjf "$arch/gnutar.tar.bz2" $plain; fi
  if have xz; then mk gnutar.tar.xz tar --format=gnu -cJf "$arch/gnutar.tar.xz" $plain; fi
  if have zstd; then mk gnutar.tar.zst tar --format=gnu --zstd -cf "$arch/gnutar.tar.zst" $plain; fi
fi
if have bsdtar; then
  for f in pax ustar gnutar v7 paxr; do mk "bsdtar-$f.tar" bsdtar --format $f -cf "$arch/bsdtar-$f.tar" $plain; done
  mk bsdtar-sparse.tar bsdtar --format pax -cf "$arch/bsdtar-sparse.tar" sparse.img
  mk bsdtar.tar.gz bsdtar -czf "$arch/bsdtar.tar.gz" $plain
  mk bsdtar.tar.bz2 bsdtar -cjf "$arch/bsdtar.tar.bz2" $plain
  mk bsdtar.tar.xz bsdtar -cJf "$arch/bsdtar.tar.xz" $plain
  mk bsdtar.tar.zst bsdtar --zstd -cf "$arch/bsdtar.tar.zst" $plain
  mk bsdtar.zip bsdtar --format zip -cf "$arch/bsdtar.zip" $plain
  mk bsdtar.7z bsdtar --format 7zip -cf "$arch/bsdtar.7z" $plain
fi
if have python3; then
  # What Python's tarfile writes for records no tool here makes on this file system.
  mk pytar-acl-xattr.tar python3 -c "
import tarfile
t = tarfile.open('$arch/pytar-acl-xattr.tar', 'w', format=tarfile.PAX_FORMAT)
for name in ['notes.txt', 'docs/deep/leaf.txt']:
    i = t.gettarinfo(name)
    i.pax_headers = {'SCHILY.acl.access': 'user::rw-,group::r--,other::r--', 'SCHILY.acl.ace': 'owner@:rw-p--aARWcCos:-------:allow',
                     'LIBARCHIVE.xattr.com.apple.quarantine': 'MDA4MTs=', 'mtime': '99999999999999999999999.5'}
    t.addfile(i, open(name, 'rb'))
t.close()"
  mk pyzip-dos.zip python3 -c "
import zipfile
z = zipfile.ZipFile('$arch/pyzip-dos.zip', 'w')
for n, d in [('DOCS\\\\README.TXT', b'readme'), ('DOCS\\\\SUB\\\\A.TXT', b'a'), ('TOP.TXT', b'top')]:
    i = zipfile.ZipInfo(n); i.create_system = 0; z.writestr(i, d)
z.close()"
fi
for c in gzip bzip2 xz zstd; do
  have $c || continue
  ext=$([ $c = gzip ] && echo gz || { [ $c = bzip2 ] && echo bz2 || { [ $c = xz ] && echo xz || echo zst; }; })
  mk "$c-single.txt.$ext" sh -c "$c -c notes.txt >'$arch/$c-single.txt.$ext'"
  mk "$c-trailing.txt.$ext" sh -c "$c -c notes.txt >'$arch/$c-trailing.txt.$ext' && printf 'not another stream' >>'$arch/$c-trailing.txt.$ext'"
  mk "$c-two.txt.$ext" sh -c "$c -c notes.txt >'$arch/$c-two.txt.$ext' && $c -c docs/deep/leaf.txt >>'$arch/$c-two.txt.$ext'"
done
if have zip; then
  mk zip-deflate.zip zip -qr "$arch/zip-deflate.zip" $plain
  mk zip-store.zip zip -qr0 "$arch/zip-store.zip" $plain
  mk zip-bzip2.zip zip -qrZ bzip2 "$arch/zip-bzip2.zip" $plain
  mk zip-zipcrypto.zip zip -qr -P agree-pw "$arch/zip-zipcrypto.zip" $plain
  mk zip-zipcrypto-stream.zip sh -c "cat notes.txt | zip -q -P agree-pw - - >'$arch/zip-zipcrypto-stream.zip'"
  mk zip-stream.zip sh -c "cat docs/data.bin | zip -q - - >'$arch/zip-stream.zip'"
  mk zip-some-encrypted.zip sh -c "zip -q '$arch/zip-some-encrypted.zip' notes.txt && zip -q -P agree-pw '$arch/zip-some-encrypted.zip' docs/deep/leaf.txt"
fi
if have 7zz; then
  for m in Copy Deflate Deflate64 BZip2 LZMA PPMd; do mk "7zz-$m.zip" 7zz a -tzip -mm=$m "$arch/7zz-$m.zip" $plain; done
  mk 7zz-aes-PPMd.zip 7zz a -tzip -mm=PPMd -mem=AES256 -pagree-pw "$arch/7zz-aes-PPMd.zip" $plain
  mk 7zz-aes.zip 7zz a -tzip -mem=AES256 -pagree-pw "$arch/7zz-aes.zip" $plain
  mk 7zz-zipcrypto.zip 7zz a -tzip -mem=ZipCrypto -pagree-pw "$arch/7zz-zipcrypto.zip" $plain
  for m in LZMA LZMA2 PPMd BZip2 Deflate Copy; do mk "7zz-$m.7z" 7zz a -t7z -m0=$m "$arch/7zz-$m.7z" $plain; done
  for f in BCJ ARM64 RISCV Delta:4 BCJ2; do mk "7zz-filter-${f%%:*}.7z" 7zz a -t7z "-mf=$f" "$arch/7zz-filter-${f%%:*}.7z" $plain; done
  mk 7zz-solid-aes.7z 7zz a -t7z -mhe=on -pagree-pw "$arch/7zz-solid-aes.7z" $plain
  mk 7zz.tar 7zz a -ttar "$arch/7zz.tar" $plain
  mk 7zz.txt.gz 7zz a -tgzip "$arch/7zz.txt.gz" notes.txt
  mk 7zz.txt.bz2 7zz a -tbzip2 "$arch/7zz.txt.bz2" notes.txt
  mk 7zz.txt.xz 7zz a -txz "$arch/7zz.txt.xz" notes.txt
  mk 7zz-split.7z sh -c "7zz a -t7z -v100k '$arch/7zz-split.7z' $plain && mv '$arch/7zz-split.7z.001' '$arch/7zz-split.7z' && rm -f '$arch'/7zz-split.7z.0*"
fi
if have gcab; then
  mk gcab.cab gcab -c "$arch/gcab.cab" notes.txt docs/deep/leaf.txt
  mk gcab-mszip.cab gcab -cz "$arch/gcab-mszip.cab" notes.txt docs/data.bin
fi

# The trees: "path sha256" of every regular file, sorted; folders as "path/".
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' -o -type d -printf '%P/\n' \) | LC_ALL=C sort |
    while IFS= read -r p; do
      case $p in */) echo "$p" ;; *) echo "$p $(sha256sum <"$p" | cut -c1-16)" ;; esac
    done)
}

source "$here/private-keyring.sh"
keyhome="$work/keyhome"
rm -rf "$keyhome"
mkdir -p "$keyhome"
private_keyring_start "$keyhome" || exit 1
trap private_keyring_stop EXIT
export KESRAZIP_DATA_DIR="$work/data"

total=0 all3=0 both_peers=0 agree_both=0 one_peer=0 agree_one=0 none_peer=0 ours_only=0
for a in "$arch"/*; do
  n=$(basename "$a")
  o="$out/$n"
  mkdir -p "$o/bsdtar" "$o/7zz"
  bsdtar -xf "$a" -C "$o/bsdtar" --passphrase agree-pw >/dev/null 2>&1 && tb=$(tree_of "$o/bsdtar") || tb="FAIL"
  case $n in
  # 7zz names the file from the gzip header, and warns (exit status 1 or 2) about trailing data.
  *.gz | *.bz2 | *.xz | *.zst) (cd "$o/7zz" && { 7zz x -y -pagree-pw "$a" >/dev/null 2>&1; f=$(ls); [ "$f" = "${n%.*}" ] || [ -z "$f" ] || mv "$f" "${n%.*}"; }) ;;
  esac
  case $n in
  *.tar.gz | *.tar.bz2 | *.tar.xz | *.tar.zst) t7="UNUSED" ;;
  *) t7="" ;;
  esac
  if [ -z "$t7" ]; then
    case $n in
    *.gz | *.bz2 | *.xz | *.zst) [ -n "$(ls "$o/7zz")" ] && t7=$(tree_of "$o/7zz") || t7="FAIL" ;;
    *) 7zz x -y -pagree-pw "-o$o/7zz" "$a" >/dev/null 2>&1 && t7=$(tree_of "$o/7zz") || t7="FAIL" ;;
    esac
  else
    # 7zz opens a compressed tar as one stream; take the tar out of it as a second step.
    7zz x -y -so "$a" 2>/dev/null | 7zz x -y -si -ttar "-o$o/7zz" >/dev/null 2>&1 && t7=$(tree_of "$o/7zz") || t7="FAIL"
  fi
  # bsdtar writes a single stream to a name of its own choosing (it only decompresses with -O).
  case $n in
  *.tar.gz | *.tar.bz2 | *.tar.xz | *.tar.zst | *.tar) ;;
  *.gz | *.bz2 | *.xz | *.zst)
    bsdtar -xOf "$a" >"$o/bsdtar-one" 2>/dev/null && tb="${n%.*} $(sha256sum <"$o/bsdtar-one" | cut -c1-16)" || tb="FAIL" ;;
  esac
  res=$(printf 'agree-pw\n' | "$cli" --json extract -i "$a" -o "$o/ours" --pass-stdin 2>/dev/null)
  if printf '%s' "$res" | grep -q '"ok":true'; then
    case $n in
    *.tar.gz | *.tar.bz2 | *.tar.xz | *.tar.zst | *.tar) to=$(tree_of "$o/ours") ;;
    *.gz | *.bz2 | *.xz | *.zst) to=$(tree_of "$o/ours") ;;
    *) to=$(tree_of "$o/ours") ;;
    esac
  else
    to="FAIL"
  fi
  total=$((total + 1))
  verdict=
  if [ "$tb" != FAIL ] && [ "$t7" != FAIL ] && [ "$tb" = "$t7" ]; then
    both_peers=$((both_peers + 1))
    [ "$to" = "$tb" ] && { agree_both=$((agree_both + 1)); verdict=agree; } || verdict=DIFFER
  elif [ "$tb" != FAIL ] || [ "$t7" != FAIL ]; then
    one_peer=$((one_peer + 1))
    if [ "$to" != FAIL ] && { [ "$to" = "$tb" ] || [ "$to" = "$t7" ]; }; then
      agree_one=$((agree_one + 1))
      verdict=agree-one
    else
      verdict=DIFFER-one
    fi
  else
    none_peer=$((none_peer + 1))
    [ "$to" != FAIL ] && ours_only=$((ours_only + 1))
    verdict=peers-fail
  fi
  msg=$(printf '%s' "$res" | grep -o '"message":"[^"]*"' | head -1)
  printf '%-32s %-11s ours=%s bsdtar=%s 7zz=%s %s\n' "$n" "$verdict" \
    "$([ "$to" = FAIL ] && echo fail || echo ok)" "$([ "$tb" = FAIL ] && echo fail || echo ok)" \
    "$([ "$t7" = FAIL ] && echo fail || echo ok)" "$msg"
done
echo "archives: $total"
echo "both peers alike: $both_peers, ours agrees on $agree_both"
echo "one peer extracts (or they differ): $one_peer, ours agrees with one on $agree_one"
echo "neither peer extracts: $none_peer, ours extracts $ours_only"
echo "work folder: $work"

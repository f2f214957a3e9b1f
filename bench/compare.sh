#!/usr/bin/env bash
# Whole batches against ImageMagick (mogrify) and libvips, on the same machine
# in one run, on large photo-like images written by ImageMagick.
#   bench/compare.sh [CASE...]     default: every case
# Cases: bmp-pxm pxm-bmp tga-pcx pcx-tga jpg-gif pxm-gif gif-bmp jpg-png png-jpg jpg-bmp one-png jpg-jp2 jp2-png jpg-half
#        tif-png g4-png jpg-tif png-tif heic-jpg jpg-webp jpg-avif tga-psd psd-png combine pdf-size jpeg-lossless
#        big-png big-tif big-bmp big-ppm big-jpg big-half big-lzw-png big-tiled-jpg big-heic-jpg big-grid-jpg big-avif-jpg
#        big-grey-png
# Prints seconds per tool and the ratio other/pravik (above 1: we are faster).
# jpeg-lossless: the photos' JPEGs tagged with orientation 6 turned upright on
# their coefficients (no -q) against jpegtran, and into JPEG XL keeping them
# (-q 100) against cjxl; time and bytes.
# pdf-size: documents of 8 pages, bytes and seconds against the smallest
# writers: the photos (JPEG) against img2pdf and GraphicsMagick, two-level
# scans against tiff2pdf of their G4 TIFF, screenshot-like PNGs against
# img2pdf. Targets: at most 1.02, 1.05 and 1.1 x their bytes.
# pravik-convert runs with -j 1 and -j 2; ImageMagick with its default threads.
# big-*: one picture of BENCH_BIG pixels (default 12800x8000, 100 MP), a batch
# of one file, with every tool's peak memory and output size: the JPEG to PNG,
# TIFF, BMP, PPM and JPEG, to PNG at half size, an LZW TIFF in strips to PNG, a
# tiled TIFF to JPEG, the photo in grey (a scan) to PNG; a 50 MP HEIC (one coded picture, and a grid of 512 x 512
# tiles as phones write them) and a 17000 x 17000 AVIF to JPEG (ours
# only, against their decoded size). one-png: as big-png, for one phone photo
# (2560x1600). Debian's ImageMagick policy (memory 256 MiB, disk 1 GiB) has it
# work from its disk cache on these, and refuse the resize of big-half: its
# output there is the picture at full size (the bytes show it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j2 --target pravik-convert >/dev/null
pc=$PWD/build/release/cli/pravik-convert

files=${BENCH_FILES:-8}
size=${BENCH_SIZE:-3000x2000}
work=build/bench-compare
mkdir -p "$work/src"

# Sources: fractal plasma with grain, the same every run.
if [ ! -f "$work/src/.done-$files-$size" ]; then
  rm -rf "$work/src" && mkdir -p "$work/src"
  for i in $(seq 1 "$files"); do
    convert -seed "$i" -size "$size" plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian "$work/src/p$i.ppm"
    for ext in bmp tga pcx png; do convert "$work/src/p$i.ppm" "$work/src/p$i.$ext"; done
    convert "$work/src/p$i.ppm" -quality 90 "$work/src/p$i.jpg"
  done
  touch "$work/src/.done-$files-$size"
fi
# JPEG 2000 sources came later: lossy at ratio 10, as cameras and archives write them.
if [ ! -f "$work/src/.done-jp2-$files-$size" ]; then
  for i in $(seq 1 "$files"); do
    opj_compress -i "$work/src/p$i.ppm" -o "$work/src/p$i.jp2" -r 10 >/dev/null
  done
  touch "$work/src/.done-jp2-$files-$size"
fi
# TIFF sources: LZW with horizontal differencing, and Group 4 fax of the
# same pictures thresholded to black and white.
if [ ! -f "$work/src/.done-tif-$files-$size" ]; then
  for i in $(seq 1 "$files"); do
    convert "$work/src/p$i.ppm" -depth 8 -compress lzw -define tiff:predictor=2 "$work/src/p$i.lzw.tif"
    convert "$work/src/p$i.ppm" -colorspace gray -threshold 50% -type bilevel -compress group4 "$work/src/p$i.g4.tif"
  done
  touch "$work/src/.done-tif-$files-$size"
fi

# PSD sources as ImageMagick writes them: one layer and the merged image, RLE rows.
if [ ! -f "$work/src/.done-psd-$files-$size" ]; then
  for i in $(seq 1 "$files"); do convert "$work/src/p$i.ppm" "$work/src/p$i.psd"; done
  touch "$work/src/.done-psd-$files-$size"
fi

# Best of BENCH_RUNS runs (default 2), so a stray cold cache does not decide.
seconds() {
  local best="" t0 t1 t
  for _ in $(seq 1 "${BENCH_RUNS:-2}"); do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
ratio() { echo "scale=2; $1 / $2" | bc; }
# Bytes of the files in a folder, or - when it holds none.
out_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print (NR ? s : "-") }'; }

# HEIC sources, as phones write them (heif-enc's default quality).
if [ ! -f "$work/src/.done-heic-$files-$size" ]; then
  for i in $(seq 1 "$files"); do heif-enc -q 50 "$work/src/p$i.png" -o "$work/src/p$i.heic" >/dev/null; done
  touch "$work/src/.done-heic-$files-$size"
fi

# GIF -> BMP against GraphicsMagick (and ImageMagick): the photos as
# ImageMagick writes them to GIF (256 colours, dithered); every side writes
# an 8-bit BMP of the GIF's colours.
run_gif_bmp() {
  if [ ! -f "$work/src/.done-gif-$files-$size" ]; then
    for i in $(seq 1 "$files"); do convert "$work/src/p$i.ppm" "$work/src/p$i.gif"; done
    touch "$work/src/.done-gif-$files-$size"
  fi
  local out=$PWD/$work/out-gif-bmp srcs t1 t2 tgm tim
  rm -rf "$out" && mkdir -p "$out/pc1" "$out/pc2" "$out/gm" "$out/im"
  srcs=("$work"/src/*.gif)
  t1=$(seconds "$pc" -y -j 1 --quiet -f BMP -o "$out/pc1" "${srcs[@]}")
  t2=$(seconds "$pc" -y -j 2 --quiet -f BMP -o "$out/pc2" "${srcs[@]}")
  # gm mogrify puts the source's own path under -output-directory: run it from the sources.
  tgm=$(seconds bash -c 'cd "$1" && shift && gm mogrify -output-directory "'"$out/gm"'" -format bmp "$@"' _ "$work/src" \
        $(cd "$work/src" && ls *.gif))
  tim=$(seconds mogrify -path "$out/im" -format bmp "${srcs[@]}")
  printf '%-8s pravik -j1 %6.2f s  -j2 %6.2f s | GraphicsMagick %6.2f s (x%s) | ImageMagick %6.2f s (x%s)   [%d files of %s; output bytes: pravik %s, GraphicsMagick %s, ImageMagick %s]\n' \
    gif-bmp "$t1" "$t2" "$tgm" "$(ratio "$tgm" "$t1")" "$tim" "$(ratio "$tim" "$t1")" "${#srcs[@]}" "$size" \
    "$(out_bytes "$out/pc2")" "$(out_bytes "$out/gm")" "$(out_bytes "$out/im")"
}

run_case() {
  local from=$1 to=$2 pcfmt=$3 pcopts=$4 imopts=$5 vipsext=$6
  local out=$work/out-$from-$to
  rm -rf "$out" && mkdir -p "$out/pc1" "$out/pc2" "$out/im" "$out/vips"
  local srcs=("$work"/src/*."$from")
  local t1 t2 tim tv=""
  t1=$(seconds "$pc" -y -j 1 --quiet -f "$pcfmt" $pcopts -o "$out/pc1" "${srcs[@]}")
  t2=$(seconds "$pc" -y -j 2 --quiet -f "$pcfmt" $pcopts -o "$out/pc2" "${srcs[@]}")
  tim=$(seconds mogrify -path "$out/im" -format "$to" $imopts "${srcs[@]}")
  if [ -n "$vipsext" ]; then
    tv=$(seconds bash -c 'for f in "$@"; do b=$(basename "${f%.*}"); vips copy "$f" "'"$out/vips"'/$b.'"$vipsext"'"; done' _ "${srcs[@]}")
  fi
  printf '%-8s pravik -j1 %6.2f s  -j2 %6.2f s | ImageMagick %6.2f s (x%s) ' "$from-$to" "$t1" "$t2" "$tim" "$(ratio "$tim" "$t1")"
  if [ -n "$tv" ]; then printf '| libvips %6.2f s (x%s)' "$tv" "$(ratio "$tv" "$t1")"; fi
  printf '   [%d files of %s; output bytes: pravik %s, ImageMagick %s, libvips %s]\n' "${#srcs[@]}" "$size" \
    "$(out_bytes "$out/pc2")" "$(out_bytes "$out/im")" "$(out_bytes "$out/vips")"
}

# Seconds and peak resident kilobytes of one run (the best of BENCH_RUNS by time).
seconds_and_peak() {
  local best="" peak="" t0 t1 t kb
  for _ in $(seq 1 "${BENCH_RUNS:-2}"); do
    t0=$(date +%s.%N); kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1) || true; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; peak=$kb; fi
  done
  echo "$best $peak"
}

# The big pictures: a photo of BENCH_BIG pixels (default 12800x8000, 100 MP)
# made of the batch's photos as tiles, each row of tiles a different order (no
# tile repeats within deflate's reach): ImageMagick's plasma at this size runs
# from its disk cache for many minutes. From it: LZW TIFF in strips, tiled
# TIFF, a 50 MP HEIC; and a 17000 x 17000 AVIF of the same tiles.
big=${BENCH_BIG:-12800x8000}
bigdir=$work/big-$big
tiled_photo() {  # OUT WIDTH HEIGHT
  local jpgs=("$work"/src/*.jpg) tiles=() r c
  local across=$(( ($2 + ${size%x*} - 1) / ${size%x*} )) down=$(( ($3 + ${size#*x} - 1) / ${size#*x} ))
  for r in $(seq 0 $((down - 1))); do
    for c in $(seq 0 $((across - 1))); do tiles+=("${jpgs[$(( (r * 2 + c) % ${#jpgs[@]} ))]}"); done
  done
  vips arrayjoin "${tiles[*]}" "$work/big-tiles.v" --across "$across"
  vips crop "$work/big-tiles.v" "$1" 0 0 "$2" "$3"
  rm -f "$work/big-tiles.v"
}
# Each source is made once, when a case first needs it.
big_source() {  # NAME: big.jpg big-grey.jpg big-lzw.tif big-tiled.tif big50.heic big50-grid.heic big.avif
  local f=$bigdir/$1
  mkdir -p "$bigdir"
  [ "$1" = big.avif ] && f=$work/big-17000/big.avif
  [ -f "$f" ] && return
  [ "$1" = big.jpg ] || big_source big.jpg
  case "$1" in
    big.jpg) tiled_photo "$f[Q=90]" "${big%x*}" "${big#*x}" ;;
    big-lzw.tif) vips copy "$bigdir/big.jpg" "$f[compression=lzw,predictor=horizontal]" ;;
    big-grey.jpg) vips colourspace "$bigdir/big.jpg" "$f[Q=90]" b-w ;;
    big-tiled.tif) vips copy "$bigdir/big.jpg" "$f[compression=lzw,tile,tile-width=256,tile-height=256]" ;;
    big50-grid.heic)  # as phones write them: a grid of 512 x 512 tiles
      vips crop "$bigdir/big.jpg" "$bigdir/big50.png" 0 0 8660 5774
      /usr/bin/python3 "$PWD/tests/interop/heif_grid.py" "$bigdir/big50.png" 512 "$f" -q 50
      rm -f "$bigdir/big50.png" ;;
    big50.heic)
      vips crop "$bigdir/big.jpg" "$bigdir/big50.png" 0 0 8660 5774
      heif-enc -q 50 "$bigdir/big50.png" -o "$f" >/dev/null
      rm -f "$bigdir/big50.png" ;;
    big.avif)
      # avifenc reads no PNG this big: its planes go in as Y4M (the photo's
      # red, green and blue bands stand for Y, Cb and Cr; only the size matters).
      mkdir -p "$(dirname "$f")"
      tiled_photo "${f%.avif}.v" 17000 17000
      # (Each band through a file: vips opens /dev/stdout anew, which
      # truncates a file that stdout is.)
      printf 'YUV4MPEG2 W17000 H17000 F1:1 Ip A1:1 C444 XCOLORRANGE=FULL\nFRAME\n' > "${f%.avif}.y4m"
      for b in 0 1 2; do
        vips extract_band "${f%.avif}.v" "${f%.avif}.$b.v" $b && vips rawsave "${f%.avif}.$b.v" "${f%.avif}.$b.raw"
        cat "${f%.avif}.$b.raw" >> "${f%.avif}.y4m"
        rm -f "${f%.avif}.$b.v" "${f%.avif}.$b.raw"
      done
      avifenc -s 10 -j 2 "${f%.avif}.y4m" "$f" >/dev/null
      rm -f "${f%.avif}.v" "${f%.avif}.y4m" ;;
  esac
}

# One big picture, a batch of one file, converted by every tool: time and peak
# memory of ours at -j1 and -j2, of ImageMagick (convert) and of libvips.
#   one_big LABEL SOURCE WIDTHxHEIGHT "OUR OPTIONS" EXT "IMAGEMAGICK OPTIONS" "VIPS OPERATION [ARGS]"
# The peers run only where the last two are given (- for none).
one_big() {
  local label=$1 src=$2 dims=$3 pcopts=$4 ext=$5 imopts=$6 vipsop=$7
  local out=$work/out-$label name rim=(- -) rv=(- -)
  name=$(basename "${src%.*}")
  rm -rf "$out" && mkdir -p "$out/pc1" "$out/pc2" "$out/im" "$out/vips"
  local r1 r2
  r1=($(seconds_and_peak "$pc" -y -j 1 --quiet $pcopts -o "$out/pc1" "$src"))
  r2=($(seconds_and_peak "$pc" -y -j 2 --quiet $pcopts -o "$out/pc2" "$src"))
  [ "$imopts" = - ] || rim=($(seconds_and_peak convert "$src" $imopts "$out/im/$name.$ext"))
  if [ "$vipsop" != - ]; then
    local op=($vipsop)
    rv=($(seconds_and_peak vips "${op[0]}" "$src" "$out/vips/$name.$ext${op[1]:-}" "${op[@]:2}"))
  fi
  mb() { [ "$1" = - ] && echo - || echo "$(( $1 / 1024 ))"; }
  secs() { [ "$1" = - ] && echo - || printf '%.2f' "$1"; }
  printf '%-13s pravik -j1 %6.2f s %5s MB  -j2 %6.2f s %5s MB (-j2/-j1 %s) | ImageMagick %6s s %5s MB | libvips %6s s %5s MB\n' \
    "$label" "${r1[0]}" "$(mb "${r1[1]}")" "${r2[0]}" "$(mb "${r2[1]}")" "$(ratio "${r2[0]}" "${r1[0]}")" \
    "$(secs "${rim[0]}")" "$(mb "${rim[1]}")" "$(secs "${rv[0]}")" "$(mb "${rv[1]}")"
  printf '              decoded picture %s MB (%s); output bytes: pravik %s, ImageMagick %s, libvips %s\n' \
    "$(echo "scale=1; ${dims%x*} * ${dims#*x} * 3 / 1048576" | bc)" "$dims" "$(out_bytes "$out/pc2")" \
    "$(out_bytes "$out/im")" "$(out_bytes "$out/vips")"
}
png_peers=("-quality 65" "copy [compression=6,filter=paeth]")
big_case() {
  local j=$bigdir/big.jpg
  case "$1" in
    big-lzw-png) big_source big-lzw.tif ;;
    big-grey-png) big_source big-grey.jpg ;;
    big-tiled-jpg) big_source big-tiled.tif ;;
    big-heic-jpg) big_source big50.heic ;;
    big-grid-jpg) big_source big50-grid.heic ;;
    big-avif-jpg) big_source big.avif ;;
    *) big_source big.jpg ;;
  esac
  case "$1" in
    # zlib level 6 with Paeth rows on every side, as jpg-png.
    big-png) one_big big-png "$j" "$big" "-f PNG -q 40" png "${png_peers[@]}" ;;
    big-tif) one_big big-tif "$j" "$big" "-f TIFF" tif "-compress none" "copy [compression=none]" ;;
    big-bmp) one_big big-bmp "$j" "$big" "-f BMP" bmp "" "copy" ;;
    big-ppm) one_big big-ppm "$j" "$big" "-f PXM" ppm "" "copy" ;;
    big-jpg) one_big big-jpg "$j" "$big" "-f JPEG -q 90" jpg "-quality 90" "copy [Q=90]" ;;
    big-half) one_big big-half "$j" "$((${big%x*} / 2))x$((${big#*x} / 2))" "-f PNG -q 40 --resize 50%" png \
                "-resize 50% -quality 65" "resize [compression=6,filter=paeth] 0.5" ;;
    big-lzw-png) one_big big-lzw-png "$bigdir/big-lzw.tif" "$big" "-f PNG -q 40" png "${png_peers[@]}" ;;
    big-tiled-jpg) one_big big-tiled-jpg "$bigdir/big-tiled.tif" "$big" "-f JPEG -q 90" jpg "-quality 90" "copy [Q=90]" ;;
    big-grey-png) one_big big-grey-png "$bigdir/big-grey.jpg" "$big" "-f PNG -q 40" png "${png_peers[@]}" ;;
    # Decoders that hold the whole picture: the target is a peak of at most
    # 1.5 x the decoded picture (the line above gives it).
    big-heic-jpg) one_big big-heic-jpg "$bigdir/big50.heic" 8660x5774 "-f JPEG -q 90" jpg - - ;;
    big-grid-jpg) one_big big-grid-jpg "$bigdir/big50-grid.heic" 8660x5774 "-f JPEG -q 90" jpg - - ;;
    big-avif-jpg) one_big big-avif-jpg "$work/big-17000/big.avif" 17000x17000 "-f JPEG -q 90" jpg - - ;;
  esac
}

# Photos halved to JPEG (--resize 50%): 7 photos of 2560 x 1600, as a phone's
# folder, against vipsthumbnail (shrink on load), vips resize and mogrify.
# Target: ours at most 0.8 x the fastest.
photo_sources() {
  local src=$work/src-photo
  if [ ! -f "$src/.done" ]; then
    rm -rf "$src" && mkdir -p "$src"
    for i in $(seq 1 7); do
      convert -seed "$i" -size 2560x1600 plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian -quality 90 "$src/h$i.jpg"
    done
    touch "$src/.done"
  fi
}
run_half() {
  local src=$work/src-photo out=$work/out-half
  photo_sources
  rm -rf "$out" && mkdir -p "$out/pc1" "$out/pc2" "$out/im" "$out/thumb" "$out/vips"
  local srcs=("$src"/*.jpg) t1 t2 tim tth tv
  t1=$(seconds "$pc" -y -j 1 --quiet -f JPEG -q 90 --resize 50% -o "$out/pc1" "${srcs[@]}")
  t2=$(seconds "$pc" -y -j 2 --quiet -f JPEG -q 90 --resize 50% -o "$out/pc2" "${srcs[@]}")
  tim=$(seconds mogrify -path "$out/im" -resize 50% -quality 90 "${srcs[@]}")
  tth=$(seconds vipsthumbnail -s 1280x800 -o "$out/thumb/%s.jpg[Q=90]" "${srcs[@]}")
  tv=$(seconds bash -c 'for f in "$@"; do vips resize "$f" "'"$out/vips"'/$(basename "$f")[Q=90]" 0.5; done' _ "${srcs[@]}")
  printf '%-8s pravik -j1 %6.2f s  -j2 %6.2f s | ImageMagick %6.2f s (x%s) | vipsthumbnail %6.2f s (x%s) | vips resize %6.2f s (x%s)   [7 files of 2560x1600]\n' \
    jpg-half "$t1" "$t2" "$tim" "$(ratio "$tim" "$t1")" "$tth" "$(ratio "$tth" "$t1")" "$tv" "$(ratio "$tv" "$t1")"
}

# One document from 100 photos (1600 x 1200 JPEG), as PDF and as TIFF,
# against GraphicsMagick and, for PDF, img2pdf (which embeds the JPEG data as
# it is); with every tool's peak memory and output size.
run_combine() {
  local src=$work/src-combine out=$work/out-combine n=${BENCH_PAGES:-100}
  if [ ! -f "$src/.done-$n" ]; then
    rm -rf "$src" && mkdir -p "$src"
    local ppms=("$work"/src/*.ppm) i
    for i in $(seq -w 1 "$n"); do
      convert "${ppms[$((10#$i % ${#ppms[@]}))]}" -crop "1600x1200+$((10#$i * 13 % 1400))+$((10#$i * 7 % 800))" \
        +repage -quality 90 "$src/c$i.jpg"
    done
    touch "$src/.done-$n"
  fi
  rm -rf "$out" && mkdir -p "$out"
  local srcs=("$src"/*.jpg) r p g i t tg
  r=($(seconds_and_peak "$pc" -y --quiet -f PDF --combine "$out/pc.pdf" "${srcs[@]}"))
  g=($(seconds_and_peak gm convert "${srcs[@]}" "$out/gm.pdf"))
  i=($(seconds_and_peak img2pdf "${srcs[@]}" -o "$out/img2pdf.pdf"))
  t=($(seconds_and_peak "$pc" -y --quiet -f TIFF --combine "$out/pc.tif" "${srcs[@]}"))
  tg=($(seconds_and_peak gm convert "${srcs[@]}" -compress None "$out/gm.tif"))
  mb() { echo "$1 / 1024" | bc; }
  printf 'pdf-%s  pravik %6.2f s %4s MB %s bytes | GraphicsMagick %6.2f s %4s MB %s bytes (x%s) | img2pdf %6.2f s %4s MB %s bytes (x%s)\n' \
    "$n" "${r[0]}" "$(mb "${r[1]}")" "$(stat -c %s "$out/pc.pdf")" "${g[0]}" "$(mb "${g[1]}")" "$(stat -c %s "$out/gm.pdf")" \
    "$(ratio "${g[0]}" "${r[0]}")" "${i[0]}" "$(mb "${i[1]}")" "$(stat -c %s "$out/img2pdf.pdf")" "$(ratio "${i[0]}" "${r[0]}")"
  printf 'tif-%s  pravik %6.2f s %4s MB %s bytes | GraphicsMagick %6.2f s %4s MB %s bytes (x%s)   [%d photos of 1600x1200, one page decoded %s MB]\n' \
    "$n" "${t[0]}" "$(mb "${t[1]}")" "$(stat -c %s "$out/pc.tif")" "${tg[0]}" "$(mb "${tg[1]}")" "$(stat -c %s "$out/gm.tif")" \
    "$(ratio "${tg[0]}" "${t[0]}")" "${#srcs[@]}" "$(echo "1600 * 1200 * 3 / 1048576" | bc)"
}

# Bytes of one file and its ratio to another's (below 1: ours is smaller).
size_ratio() { echo "$(stat -c %s "$1") bytes (x$(echo "scale=3; $(stat -c %s "$1") / $(stat -c %s "$2")" | bc))"; }

# Sources of the pdf-size case: 8 pages of "text" (letter-sized blocks in
# lines, as a 300 dpi A4 scan thresholded to black and white) as G4 TIFF, and
# 8 screenshot-like PNGs (flat panels and text; the last four with a
# gradient, so more than 256 colours).
pdf_size_sources() {
  local src=$work/src-pdf i line letter x y w h draw
  [ -f "$src/.done" ] && return
  rm -rf "$src" && mkdir -p "$src"
  for i in $(seq 1 8); do
    RANDOM=$i
    draw=""
    for line in $(seq 0 55); do
      y=$((250 + line * 56)); x=200
      while [ $x -lt 2200 ]; do
        for letter in $(seq 1 $((2 + RANDOM % 7))); do
          w=$((12 + RANDOM % 16)); h=$((22 + RANDOM % 14))
          draw+="rectangle $x,$((y + 36 - h)) $((x + w)),$((y + 36)) "
          x=$((x + w + 5))
        done
        x=$((x + 20 + RANDOM % 10))
      done
    done
    convert -size 2480x3508 xc:white -fill black -draw "$draw" -rotate 0.4 -threshold 50% -type bilevel \
      -compress group4 "$src/scan$i.tif"
    # The screenshot's text: small letters in lines on the white panel.
    draw=""
    for line in $(seq 0 40); do
      y=$((130 + line * 22)); x=60
      while [ $x -lt 1150 ]; do
        for letter in $(seq 1 $((2 + RANDOM % 7))); do
          w=$((4 + RANDOM % 6)); h=$((8 + RANDOM % 5))
          draw+="rectangle $x,$((y + 12 - h)) $((x + w)),$((y + 12)) "
          x=$((x + w + 2))
        done
        x=$((x + 8))
      done
    done
    convert -size 1920x1080 xc:'#f3f3f3' -fill '#2b579a' -draw "rectangle 0,0 1919,60" \
      -fill white -draw "rectangle 40,100 1200,1040" -fill '#e1e1e1' -draw "rectangle 1240,100 1880,1040" \
      -fill '#333333' -draw "$draw" \
      $([ "$i" -gt 4 ] && echo "-size 600x300 gradient:#ff8800-#0044ff -geometry +1260+700 -composite") -alpha off -depth 8 \
      "$src/shot$i.png"
  done
  touch "$src/.done"
}

run_pdf_size() {
  local out=$work/out-pdf-size src=$work/src-pdf
  pdf_size_sources
  rm -rf "$out" && mkdir -p "$out"
  local photos=("$work"/src/p*.jpg) scans=("$src"/scan*.tif) shots=("$src"/shot*.png) t ti tg
  t=$(seconds "$pc" -y --quiet -f PDF --combine "$out/photos.pdf" "${photos[@]}")
  ti=$(seconds img2pdf "${photos[@]}" -o "$out/photos-img2pdf.pdf")
  printf 'pdf-size photos  pravik %6.2f s %s | img2pdf %6.2f s %s bytes' "$t" "$(size_ratio "$out/photos.pdf" "$out/photos-img2pdf.pdf")" \
    "$ti" "$(stat -c %s "$out/photos-img2pdf.pdf")"
  if command -v gm >/dev/null; then
    tg=$(seconds gm convert "${photos[@]}" "$out/photos-gm.pdf")
    printf ' | GraphicsMagick %6.2f s %s bytes' "$tg" "$(stat -c %s "$out/photos-gm.pdf")"
  fi
  printf '   [%d JPEG files of %s, %s bytes]\n' "${#photos[@]}" "$size" "$(cat "${photos[@]}" | wc -c)"
  t=$(seconds "$pc" -y --quiet -f PDF --combine "$out/scans.pdf" "${scans[@]}")
  ti=$(seconds bash -c 'tiffcp -c g4 "$@" && tiff2pdf -o "'"$out/scans-tiff2pdf.pdf"'" "${@: -1}"' _ "${scans[@]}" "$out/scans.tif")
  printf 'pdf-size scans   pravik %6.2f s %s | tiffcp + tiff2pdf %6.2f s %s bytes   [8 pages of 2480x3508, 1 bit]\n' \
    "$t" "$(size_ratio "$out/scans.pdf" "$out/scans-tiff2pdf.pdf")" "$ti" "$(stat -c %s "$out/scans-tiff2pdf.pdf")"
  t=$(seconds "$pc" -y --quiet -f PDF --combine "$out/shots.pdf" "${shots[@]}")
  ti=$(seconds img2pdf "${shots[@]}" -o "$out/shots-img2pdf.pdf")
  printf 'pdf-size shots   pravik %6.2f s %s | img2pdf %6.2f s %s bytes   [8 PNG files of 1920x1080, %s bytes]\n' \
    "$t" "$(size_ratio "$out/shots.pdf" "$out/shots-img2pdf.pdf")" "$ti" "$(stat -c %s "$out/shots-img2pdf.pdf")" \
    "$(cat "${shots[@]}" | wc -c)"
}

# JPEG without a generation lost. JPEG -> JPEG without -q: copies of the
# photos tagged with orientation 6 (exiftool), turned upright on their
# coefficients, against jpegtran -copy all -rotate 90 -trim. JPEG -> JPEG XL
# at -q 100 (coefficients kept, the JPEG can be rebuilt) against cjxl's own
# default for a JPEG, which is the same. Time, bytes, and JPEG XL / JPEG.
run_lossless() {
  local src=$work/src-o6 out=$work/out-lossless
  if [ ! -f "$src/.done-$files-$size" ]; then
    rm -rf "$src" && mkdir -p "$src"
    cp "$work"/src/p*.jpg "$src/"
    exiftool -q -overwrite_original -Orientation#=6 "$src"/*.jpg
    touch "$src/.done-$files-$size"
  fi
  rm -rf "$out" && mkdir -p "$out/pc1" "$out/pc2" "$out/jt" "$out/jxl1" "$out/jxl2" "$out/cjxl"
  local srcs=("$src"/*.jpg) t1 t2 tj x1 x2 tc
  t1=$(seconds "$pc" -y -j 1 --quiet -f JPEG -o "$out/pc1" "${srcs[@]}")
  t2=$(seconds "$pc" -y -j 2 --quiet -f JPEG -o "$out/pc2" "${srcs[@]}")
  tj=$(seconds bash -c 'for f in "$@"; do jpegtran -copy all -rotate 90 -trim -outfile "'"$out/jt"'/$(basename "$f")" "$f"; done' _ "${srcs[@]}")
  printf '%-8s pravik -j1 %6.2f s  -j2 %6.2f s | jpegtran %6.2f s (x%s)   [%d files of %s; bytes: source %s, pravik %s, jpegtran %s]\n' \
    jpg-jpg "$t1" "$t2" "$tj" "$(ratio "$tj" "$t1")" "${#srcs[@]}" "$size" "$(out_bytes "$src")" \
    "$(out_bytes "$out/pc2")" "$(out_bytes "$out/jt")"
  x1=$(seconds "$pc" -y -j 1 --quiet -f JXL -q 100 -o "$out/jxl1" "${srcs[@]}")
  x2=$(seconds "$pc" -y -j 2 --quiet -f JXL -q 100 -o "$out/jxl2" "${srcs[@]}")
  tc=$(seconds bash -c 'for f in "$@"; do b=$(basename "${f%.*}"); cjxl "$f" "'"$out/cjxl"'/$b.jxl"; done' _ "${srcs[@]}")
  printf '%-8s pravik -j1 %6.2f s  -j2 %6.2f s | cjxl %6.2f s (x%s)   [bytes: source %s, pravik %s (x%s of the JPEG), cjxl %s]\n' \
    jpg-jxl "$x1" "$x2" "$tc" "$(ratio "$tc" "$x1")" "$(out_bytes "$src")" "$(out_bytes "$out/jxl2")" \
    "$(echo "scale=3; $(out_bytes "$out/jxl2") / $(out_bytes "$src")" | bc)" "$(out_bytes "$out/cjxl")"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(bmp-pxm pxm-bmp tga-pcx pcx-tga jpg-gif pxm-gif gif-bmp jpg-png png-jpg jpg-bmp one-png jpg-jp2 jp2-png
                                  jpg-half tif-png g4-png jpg-tif png-tif heic-jpg jpg-webp jpg-avif tga-psd psd-png combine pdf-size
                                  jpeg-lossless big-png big-tif big-bmp big-ppm big-jpg big-half big-lzw-png big-tiled-jpg
                                  big-grey-png big-heic-jpg big-grid-jpg big-avif-jpg)
for c in "${cases[@]}"; do
  case "$c" in
    bmp-pxm) run_case bmp ppm PXM "" "" "" ;;
    pxm-bmp) run_case ppm bmp BMP "" "" "" ;;
    tga-pcx) run_case tga pcx PCX "" "" "" ;;
    pcx-tga) run_case pcx tga TGA "" "" "" ;;
    jpg-gif) run_case jpg gif GIF "" "" "gif" ;;
    pxm-gif) run_case ppm gif GIF "" "" "gif" ;;
    gif-bmp) run_gif_bmp ;;
    # zlib level 6 with filtered rows on every side (-q 40 maps to level 6 with
    # Paeth; ImageMagick cannot force Paeth on true colour, -quality 65 is
    # level 6 with adaptive filters; its -quality 64 writes unfiltered rows)
    jpg-png) run_case jpg png PNG "-q 40" "-quality 65" "png[compression=6,filter=paeth]" ;;
    png-jpg) run_case png jpg JPEG "-q 90" "-quality 90" "jpg[Q=90]" ;;
    jpg-bmp) run_case jpg bmp BMP "" "" "" ;;
    big-png|big-tif|big-bmp|big-ppm|big-jpg|big-half|big-lzw-png|big-tiled-jpg|big-grey-png|big-heic-jpg|big-grid-jpg|big-avif-jpg)
      big_case "$c" ;;
    # One phone photo (2560 x 1600): what a single file costs, start included.
    one-png) photo_sources && one_big one-png "$work/src-photo/h1.jpg" 2560x1600 "-f PNG -q 40" png "${png_peers[@]}" ;;
    # Compression ratio 10 on every side (-q 10 is rate 0.1; ImageMagick's
    # jp2:rate is OpenJPEG's ratio); libvips takes a quality, not a ratio, so
    # its files differ in size.
    jpg-jp2) run_case jpg jp2 JPEG2000 "-q 10" "-define jp2:rate=10" "jp2[Q=45]" ;;
    # All three decode with OpenJPEG; the difference is around it (threads,
    # conversion, PNG level 6).
    jp2-png) run_case jp2 png PNG "-q 40" "-quality 65" "png[compression=6,filter=paeth]" ;;
    jpg-half) run_half ;;
    tif-png) run_case lzw.tif png PNG "-q 40" "-quality 65" "png[compression=6,filter=paeth]" ;;
    g4-png) run_case g4.tif png PNG "-q 40" "-quality 65" "png[compression=6,filter=paeth]" ;;
    # TIFF as the converter writes it: uncompressed on every side.
    jpg-tif) run_case jpg tif TIFF "" "-compress none" "tif[compression=none]" ;;
    png-tif) run_case png tif TIFF "" "-compress none" "tif[compression=none]" ;;
    # Today's formats: the same libraries on every side, so the difference is
    # around them (threads, conversions). Quality 75 for WebP, 50 for AVIF.
    heic-jpg) run_case heic jpg JPEG "-q 90" "-quality 90" "jpg[Q=90]" ;;
    jpg-webp) run_case jpg webp WEBP "-q 75" "-quality 75" "webp[Q=75]" ;;
    jpg-avif) run_case jpg avif AVIF "-q 50" "-quality 50" "avif[Q=50]" ;;
    # Both write a layer and the merged image with PackBits (RLE) rows.
    tga-psd) run_case tga psd PSD "" "" "" ;;
    psd-png) run_case psd png PNG "-q 40" "-quality 65" "" ;;
    combine) run_combine ;;
    pdf-size) run_pdf_size ;;
    jpeg-lossless) run_lossless ;;
    *) echo "compare.sh: unknown case $c" >&2; exit 2 ;;
  esac
done

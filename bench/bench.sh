#!/usr/bin/env bash
# Speed and peak memory of an album run on real photographs, against the decode that the run
# cannot avoid (djpeg with the float DCT) and against ImageMagick doing the same work; the re-runs
# that the cache of copies serves (unchanged album, new title, one photo added in front); and the
# copies made from a whole decode against those from a decode narrowed to the rows they select.
#   bench/bench.sh [RUNS]        RUNS timed runs of each command (default 5)
# Environment: ZENFO_BUILD_DIR (default build-bench, an optimised build of zenfo-make),
# ZENFO_BENCH_JOBS (default: the number of cores).
# The corpus is the JPEG files of at least 300 KB from two Debian wallpaper packages, fetched
# once into bench/.corpus/. Every run works on a fresh copy of it, outside the timing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build_dir="${ZENFO_BUILD_DIR:-build-bench}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # RelWithDebInfo (-O2): the optimisation the numbers in the README were measured with.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    >/dev/null
fi
# The window's own runs are timed too.
cmake -S . -B "$build_dir" -DZENFO_BUILD_UI=ON >/dev/null
cmake --build "$build_dir" --target zenfo-make zenfo-copy-decode zenfo-window-run >/dev/null
zenfo_make="$build_dir/cli/zenfo-make"
copy_decode="$build_dir/bench/zenfo-copy-decode"
window_run="$build_dir/bench/zenfo-window-run"
cores=$(nproc)
jobs="${ZENFO_BENCH_JOBS:-$cores}"
# ImageMagick itself, not whatever else is called convert earlier on the PATH.
convert=/usr/bin/convert
identify=/usr/bin/identify

# ---- Corpus ------------------------------------------------------------------------------------
corpus=bench/.corpus
photos="$corpus/photos"
if [ ! -f "$photos/.complete" ]; then
  rm -rf "$corpus/debs" "$corpus/tree" "$photos"
  mkdir -p "$corpus/debs" "$corpus/tree" "$photos"
  packages=(mate-backgrounds plasma-workspace-wallpapers)
  if ! (cd "$corpus/debs" && apt-get download "${packages[@]}"); then
    apt-get update -qq
    (cd "$corpus/debs" && apt-get download "${packages[@]}")
  fi
  for deb in "$corpus"/debs/*.deb; do dpkg -x "$deb" "$corpus/tree"; done
  # Many files share a name (2560x1600.jpg): the flat name keeps the path.
  find "$corpus/tree" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -size +299k -print0 |
    while IFS= read -r -d '' file; do
      [ "$(stat -c %s "$file")" -ge 307200 ] || continue
      name="${file#"$corpus/tree/usr/share/"}"
      cp "$file" "$photos/${name//\//-}"
    done
  rm -rf "$corpus/tree"
  touch "$photos/.complete"
fi
mapfile -t files < <(find "$photos" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
[ "${#files[@]}" -gt 0 ] || { echo "bench.sh: no photos in $photos" >&2; exit 1; }

# Size of the corpus and of its largest decoded photo (3 bytes a pixel).
read -r count megapixels_min megapixels_max largest_bytes corpus_bytes < <(
  for f in "${files[@]}"; do
    printf '%s %s\n' "$("$identify" -ping -format '%w %h' "$f")" "$(stat -c %s "$f")"
  done | awk '{ p = $1 * $2; n++; s += $3
                if (min == "" || p < min) min = p
                if (p > max) max = p }
              END { printf "%d %.1f %.1f %d %d\n", n, min / 1e6, max / 1e6, max * 3, s }')

# ---- Measuring ---------------------------------------------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zenfo-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results="$scratch/results"
mkdir -p "$results"
# The runs' cache of copies lives in the scratch folder, emptied before every first run.
export XDG_CACHE_HOME="$scratch/cache"

# The photo added in front: the photo of median size, encoded anew (so unknown to the cache).
median=$(for f in "${files[@]}"; do printf '%s %s\n' "$(stat -c %s "$f")" "$f"; done |
  sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }' | cut -d' ' -f2-)
"$convert" "$median" -quality 92 "$scratch/added.jpg" 2>/dev/null

# measure NAME COMMAND...: runs the command once under /usr/bin/time and appends
# "elapsed cpu peak-KiB" to the results of NAME. The peak of a loop of commands is that of its
# largest process.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$scratch/time" >>"$results/$name"
}

fresh_copy() {
  rm -rf "$scratch/album"
  mkdir -p "$scratch/album"
  cp "${files[@]}" "$scratch/album/"
}

# Puts the album's files on disk (only those: the machine's other writes are left alone).
settle() { sync "$scratch"/album/*; }

printf '%s\n' "${files[@]}" >"$scratch/list"
# The decode alone, one djpeg per photo.
cat >"$scratch/djpeg.sh" <<'SCRIPT'
while IFS= read -r f; do djpeg -dct float -outfile /dev/null "$f"; done <"$1"
SCRIPT
# One convert per photo: decode once, write a 128 and a 512 copy by pixel selection, quality 90.
cat >"$scratch/magick.sh" <<'SCRIPT'
i=0
while IFS= read -r f; do
  "$2" "$f" \( +clone -sample 128x128 -quality 90 -write "$3/t$i.jpg" +delete \) \
    -sample 512x512 -quality 90 "$3/b$i.jpg"
  i=$((i + 1))
done <"$1"
SCRIPT
zenfo_run=("$zenfo_make" --quiet --screen-width 1024 --link created)
# A memory limit of three largest decoded photos, whole MiB: the run's decodes must stay within it,
# photos waiting for memory rather than failing. One photo alone may need about that much: a
# progressive photo's decode holds its coefficients (two bytes a sample, up to twice its raster)
# besides its raster, and a smaller limit would fail the run instead of measuring it.
limit_mib_run=$(((largest_bytes * 3 + 1048575) / 1048576))

# A narrowed decode must give every photo the copies of a whole decode; its CPU time beside.
if ! "$copy_decode" check "${files[@]}" >"$scratch/narrowed"; then
  cat "$scratch/narrowed" >&2
  echo "bench.sh: a narrowed decode changed copies" >&2
  exit 1
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Rounds interleave the commands, so that a change in the machine's load touches them alike.
for round in $(seq "$runs"); do
  echo "bench.sh: round $round of $runs" >&2
  fresh_copy
  rm -rf "$XDG_CACHE_HOME"
  measure zenfo-1 "${zenfo_run[@]}" --jobs 1 "$scratch/album/"
  fresh_copy
  rm -rf "$XDG_CACHE_HOME"
  # Photos as a user has them, not changed in the last second: the cache knows a photo file by
  # its identity only then (else it reads and hashes it again).
  sleep 1.1
  measure "zenfo-$jobs" "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  # Re-runs over the album just made. A user's re-run comes seconds after the last run, whose
  # writes are on disk by then; back to back, replacing files whose writes are still in flight
  # waits for them (the previous run's renames over existing files start their writeback).
  settle
  measure rerun "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  settle
  measure rerun-title "${zenfo_run[@]}" --jobs "$jobs" --title "新しい題" "$scratch/album/"
  cp "$scratch/added.jpg" "$scratch/album/0000-added.jpg"
  settle
  measure rerun-added "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  fresh_copy
  measure no-cache "${zenfo_run[@]}" --jobs "$jobs" --no-cache "$scratch/album/"
  fresh_copy
  rm -rf "$XDG_CACHE_HOME"
  measure zenfo-limited "${zenfo_run[@]}" --jobs "$jobs" --memory-limit "${limit_mib_run}M" \
    "$scratch/album/"
  measure djpeg bash "$scratch/djpeg.sh" "$scratch/list"
  measure copies-whole "$copy_decode" whole "${files[@]}"
  measure copies-narrowed "$copy_decode" narrowed "${files[@]}"
  fresh_copy
  measure magick bash "$scratch/magick.sh" "$scratch/list" "$convert" "$scratch/album"
  # The window's own run path, offscreen (its default settings, as many workers as cores): a
  # first run and two unchanged re-runs a few seconds apart, against zenfo-make's first run with
  # the same settings.
  fresh_copy
  rm -rf "$XDG_CACHE_HOME"
  sleep 1.1
  measure make-defaults "$zenfo_make" --quiet --screen-width 1024 "$scratch/album/"
  fresh_copy
  rm -rf "$XDG_CACHE_HOME"
  sleep 1.1
  "$window_run" "$scratch/album/" 3 2 2>/dev/null | paste -sd' ' >>"$results/window"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Re-runs of a folder of many smaller photos ------------------------------------------------
# 400 photos of 800 x 600 (the median corpus photo, each rolled sideways by another amount): a
# first run, a re-run over the unchanged album and one with a new title, each round on a fresh
# copy with an empty cache. An unchanged re-run must write no file: every file keeps its inode and
# its time of last change.
many="$scratch/many"
mkdir -p "$many/photos"
"$convert" "$median" -resize '800x600!' "$many/base.ppm"
for i in $(seq 0 399); do
  "$convert" "$many/base.ppm" -roll "+$((i * 2))+$((i % 7))" -quality 90 \
    "$many/photos/p$(printf %03d "$i").jpg"
done
untouched=yes
for round in $(seq "$runs"); do
  rm -rf "$scratch/album" "$XDG_CACHE_HOME"
  cp -r "$many/photos" "$scratch/album"
  sleep 1.1
  measure many-first "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  settle
  sleep 1.1
  before=$(stat -c '%n %i %Z' "$scratch"/album/*)
  measure many-rerun "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  [ "$before" = "$(stat -c '%n %i %Z' "$scratch"/album/*)" ] || untouched=no
  # The next one knows the pictures the one before found in place, by their files' identities.
  measure many-rerun2 "${zenfo_run[@]}" --jobs "$jobs" "$scratch/album/"
  [ "$before" = "$(stat -c '%n %i %Z' "$scratch"/album/*)" ] || untouched=no
  settle
  measure many-title "${zenfo_run[@]}" --jobs "$jobs" --title "新しい題" "$scratch/album/"
done
rm -rf "$many"

# ---- Memory that no folder can outgrow ---------------------------------------------------------
# Once each (peaks and outcomes, not speed): many tiny photos, a file of gigabytes named like a
# photo, many workers against the memory limit, and one to four workers under an address-space
# cap (ulimit -v), which must all make the album that one worker makes.
echo "bench.sh: memory rows" >&2
tiny="$scratch/tiny"
mkdir -p "$tiny"
# A 16 x 16 photo of busy pixels, and folders of 20,000 and 60,000 copies of it.
awk 'BEGIN { printf "P6 16 16 255\n"; for (i = 0; i < 768; i++) printf "%c", (i * 37) % 251 }' \
  >"$tiny/p.ppm"
cjpeg -quality 90 "$tiny/p.ppm" >"$tiny/p.jpg"
tiny_folder() { # COUNT: a fresh folder of COUNT tiny photos, its path on stdout
  rm -rf "$tiny/f"
  mkdir -p "$tiny/f"
  # One tee writes hundreds of copies.
  seq -w 1 "$1" | sed "s|.*|$tiny/f/p&.jpg|" |
    xargs -n 500 sh -c 'exec tee "$@" <"$0" >/dev/null' "$tiny/p.jpg"
  echo "$tiny/f/"
}
tiny_run=("$zenfo_make" --quiet --screen-width 1024 --no-cache --memory-limit 1M)
measure tiny20k-1 "${tiny_run[@]}" --jobs 1 "$(tiny_folder 20000)"
measure tiny20k-2 "${tiny_run[@]}" --jobs 2 "$(tiny_folder 20000)"
measure tiny60k-2 "${tiny_run[@]}" --jobs 2 "$(tiny_folder 60000)"
rm -rf "$tiny/f"
# A 2 GiB file named a.jpg, sparse: zeros, and a corpus photo followed by 2 GiB. The run fails
# (on its first bytes, or for want of memory) without reading it.
huge="$scratch/huge"
for kind in zeros photo; do
  rm -rf "$huge"
  mkdir -p "$huge"
  if [ "$kind" = photo ]; then cp "$median" "$huge/a.jpg"; else : >"$huge/a.jpg"; fi
  truncate -s +2G "$huge/a.jpg"
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "${zenfo_run[@]}" --jobs "$jobs" \
    --memory-limit 64M "$huge/" >/dev/null 2>"$scratch/huge-$kind.err" || true
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$scratch/time" >"$results/huge-$kind"
done
rm -rf "$huge"
# Many workers, large enlarged copies, the limit of the memory-limited run: the peak stays within
# limit + 64 MiB.
for many in 64 256; do
  fresh_copy
  measure "many-$many" "${zenfo_run[@]}" --jobs "$many" --body large \
    --memory-limit "${limit_mib_run}M" --no-cache "$scratch/album/"
done
# Under an address-space cap of 256 MiB: one, two and four workers, the same album.
capped_ok=yes
for j in 1 2 4; do
  fresh_copy
  if (ulimit -v $((256 * 1024)) && exec "${zenfo_run[@]}" --jobs "$j" --memory-limit 160M \
    --no-cache "$scratch/album/") 2>"$scratch/capped-$j.err"; then
    (cd "$scratch/album" && cat zenfo-* index.html | md5sum) >"$scratch/capped-$j.sum"
  else
    echo "failed: $(cat "$scratch/capped-$j.err")" >"$scratch/capped-$j.sum"
  fi
done
for j in 1 2 4; do echo "--jobs $j: $(cut -c1-12 "$scratch/capped-$j.sum")"; done >"$scratch/capped"
for j in 2 4; do cmp -s "$scratch/capped-1.sum" "$scratch/capped-$j.sum" || capped_ok=no; done
grep -q failed "$scratch/capped-1.sum" && capped_ok=no

# ---- Report ------------------------------------------------------------------------------------
# stats NAME: "median min max cpu-median peak-MiB" of NAME's runs.
stats() {
  local name=$1
  local e c m
  e=$(cut -d' ' -f1 "$results/$name" | sort -g | awk '{ v[NR] = $1 } END {
        med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f %.2f %.2f", med, v[1], v[NR] }')
  c=$(cut -d' ' -f2 "$results/$name" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  m=$(cut -d' ' -f3 "$results/$name" | sort -g | tail -1)
  echo "$e $c $((m / 1024))"
}

read -r z1 z1min z1max z1cpu z1mem < <(stats zenfo-1)
read -r zn znmin znmax zncpu znmem < <(stats "zenfo-$jobs")
read -r nc ncmin ncmax nccpu ncmem < <(stats no-cache)
read -r r0 r0min r0max r0cpu r0mem < <(stats rerun)
read -r rt rtmin rtmax rtcpu rtmem < <(stats rerun-title)
read -r ra ramin ramax racpu ramem < <(stats rerun-added)
read -r zl zlmin zlmax zlcpu zlmem < <(stats zenfo-limited)
read -r dj djmin djmax djcpu djmem < <(stats djpeg)
read -r im immin immax imcpu immem < <(stats magick)
read -r cw cwmin cwmax cwcpu cwmem < <(stats copies-whole)
read -r cn cnmin cnmax cncpu cnmem < <(stats copies-narrowed)
read -r mf mfmin mfmax mfcpu mfmem < <(stats many-first)
read -r mr mrmin mrmax mrcpu mrmem < <(stats many-rerun)
read -r m2 m2min m2max m2cpu m2mem < <(stats many-rerun2)
read -r md mdmin mdmax mdcpu mdmem < <(stats make-defaults)
# The window's runs: the median of each column (first run, first and second re-run).
window_median() {
  cut -d' ' -f"$1" "$results/window" | sort -g | awk '{ v[NR] = $1 } END {
    printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
wf=$(window_median 1)
wr=$(window_median 2)
w2=$(window_median 3)
read -r mt mtmin mtmax mtcpu mtmem < <(stats many-title)
read -r t1 _ _ t1cpu t1mem < <(stats tiny20k-1)
read -r t2 _ _ t2cpu t2mem < <(stats tiny20k-2)
read -r t6 _ _ t6cpu t6mem < <(stats tiny60k-2)
read -r hz _ _ hzcpu hzmem < <(stats huge-zeros)
read -r hp _ _ hpcpu hpmem < <(stats huge-photo)
read -r m64 _ _ m64cpu m64mem < <(stats many-64)
read -r m256 _ _ m256cpu m256mem < <(stats many-256)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Three places, so that a value just over a target of a few per cent does not round onto it.
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN {
  ok = op == "le" ? v <= t : v >= t; print ok ? "met" : "MISSED" }'; }
limit_mib() { echo $(((($1 + 1) * largest_bytes + 64 * 1048576) / 1048576)); }

cpu_model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
memory_gib=$(awk '/MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
cat <<EOF
Machine: $cpu_model, $cores cores, ${memory_gib} GiB; $(. /etc/os-release && echo "$PRETTY_NAME"), $(uname -r)
libjpeg-turbo $(dpkg-query -W -f='${Version}' libjpeg62-turbo), ImageMagick $(dpkg-query -W -f='${Version}' imagemagick)
Corpus: $count photos, $((corpus_bytes / 1048576)) MiB, ${megapixels_min} to ${megapixels_max} megapixels; largest decoded photo $((largest_bytes / 1048576)) MiB
Runs: $runs of each; load average before $load_before, after $load_after

| command | median s | min–max s | CPU s (median) | peak MiB |
|---|---:|---:|---:|---:|
| zenfo-make --link created --jobs 1 | $z1 | $z1min–$z1max | $z1cpu | $z1mem |
| zenfo-make --link created --jobs $jobs | $zn | $znmin–$znmax | $zncpu | $znmem |
| the same, --no-cache | $nc | $ncmin–$ncmax | $nccpu | $ncmem |
| re-run over the unchanged album, --jobs $jobs | $r0 | $r0min–$r0max | $r0cpu | $r0mem |
| re-run with a new title, --jobs $jobs | $rt | $rtmin–$rtmax | $rtcpu | $rtmem |
| re-run after one photo added in front, --jobs $jobs | $ra | $ramin–$ramax | $racpu | $ramem |
| zenfo-make --link created --jobs $jobs --memory-limit ${limit_mib_run}M | $zl | $zlmin–$zlmax | $zlcpu | $zlmem |
| djpeg -dct float -outfile /dev/null, each photo | $dj | $djmin–$djmax | $djcpu | $djmem |
| ImageMagick convert, 128 and 512 copies with -sample, each photo | $im | $immin–$immax | $imcpu | $immem |
| the 128 and 512 copies from a whole decode, one thread (zenfo-copy-decode whole) | $cw | $cwmin–$cwmax | $cwcpu | $cwmem |
| the same from a decode narrowed to the rows they select (narrowed) | $cn | $cnmin–$cnmax | $cncpu | $cnmem |

| ratio | value | target | |
|---|---:|---:|---|
| zenfo --jobs 1 / djpeg | $(ratio "$z1" "$dj") | ≤ 1.15 | $(verdict "$(ratio "$z1" "$dj")" 1.15 le) |
| zenfo --jobs 1 / djpeg, stretch | $(ratio "$z1" "$dj") | ≤ 0.9 | $(verdict "$(ratio "$z1" "$dj")" 0.9 le) |
| copies narrowed / whole | $(ratio3 "$cn" "$cw") | | |
| copies narrowed / djpeg | $(ratio "$cn" "$dj") | | |
| zenfo --jobs $jobs / djpeg | $(ratio "$zn" "$dj") | ≤ 0.65 | $(verdict "$(ratio "$zn" "$dj")" 0.65 le) |
| ImageMagick / zenfo --jobs $jobs | $(ratio "$im" "$zn") | ≥ 3 | $(verdict "$(ratio "$im" "$zn")" 3 ge) |
| re-run unchanged / first run, --jobs $jobs | $(ratio3 "$r0" "$zn") | ≤ 0.05 | $(verdict "$(ratio3 "$r0" "$zn")" 0.05 le) |
| re-run new title / first run, --jobs $jobs | $(ratio3 "$rt" "$zn") | ≤ 0.05 | $(verdict "$(ratio3 "$rt" "$zn")" 0.05 le) |
| re-run one photo added / first run, --jobs $jobs | $(ratio3 "$ra" "$zn") | ≤ 0.12 | $(verdict "$(ratio3 "$ra" "$zn")" 0.12 le) |
| zenfo --jobs 1 peak MiB | $z1mem | ≤ $(limit_mib 1) | $(verdict "$z1mem" "$(limit_mib 1)" le) |
| zenfo --jobs $jobs peak MiB | $znmem | ≤ $(limit_mib "$jobs") | $(verdict "$znmem" "$(limit_mib "$jobs")" le) |
| zenfo --jobs $jobs --memory-limit ${limit_mib_run}M peak MiB | $zlmem | ≤ $((limit_mib_run + 64)) (limit + 64 MiB) | $(verdict "$zlmem" "$((limit_mib_run + 64))" le) |

The window's own runs, offscreen, on the corpus (default settings, $cores workers; zenfo-make with the same settings):

| run | median s |
|---|---:|
| zenfo-make, first run | $md |
| the window, first run | $wf |
| the window, unchanged re-run | $wr |
| the window, next unchanged re-run | $w2 |

| ratio | value | target | |
|---|---:|---:|---|
| window first run / zenfo-make first run | $(ratio "$wf" "$md") | ≤ 1.15 | $(verdict "$(ratio "$wf" "$md")" 1.15 le) |
| window re-run / window first run | $(ratio3 "$wr" "$wf") | ≤ 0.15 | $(verdict "$(ratio3 "$wr" "$wf")" 0.15 le) |

400 photos of 800 x 600, --jobs $jobs (an unchanged re-run wrote no file: $untouched):

| command | median s | min–max s | CPU s (median) | peak MiB |
|---|---:|---:|---:|---:|
| first run, empty cache | $mf | $mfmin–$mfmax | $mfcpu | $mfmem |
| re-run over the unchanged album (compares the pictures, records them) | $mr | $mrmin–$mrmax | $mrcpu | $mrmem |
| the next unchanged re-run (pictures known in place) | $m2 | $m2min–$m2max | $m2cpu | $m2mem |
| re-run with a new title | $mt | $mtmin–$mtmax | $mtcpu | $mtmem |

| ratio | value | target | |
|---|---:|---:|---|
| re-run unchanged / first run | $(ratio3 "$mr" "$mf") | ≤ 0.05 | $(verdict "$(ratio3 "$mr" "$mf")" 0.05 le) |
| next re-run unchanged / first run | $(ratio3 "$m2" "$mf") | ≤ 0.05 | $(verdict "$(ratio3 "$m2" "$mf")" 0.05 le) |
| re-run new title / first run | $(ratio3 "$mt" "$mf") | | |

Memory that no folder can outgrow (one run of each; tiny photos: 16 x 16, --no-cache --memory-limit 1M):

| command | s | CPU s | peak MiB | target | |
|---|---:|---:|---:|---:|---|
| 20,000 tiny photos, --jobs 1 | $t1 | $t1cpu | $t1mem | | |
| 20,000 tiny photos, --jobs 2 | $t2 | $t2cpu | $t2mem | ≤ $((t1mem + 24)) (--jobs 1 + 24 MiB) | $(verdict "$t2mem" "$((t1mem + 24))" le) |
| 60,000 tiny photos, --jobs 2 | $t6 | $t6cpu | $t6mem | ≤ 64 | $(verdict "$t6mem" 64 le) |
| a.jpg of 2 GiB of zeros, --jobs $jobs --memory-limit 64M ($(sed 's/^zenfo-make: //' "$scratch/huge-zeros.err" | head -1)) | $hz | $hzcpu | $hzmem | ≤ 128 MiB, ≤ 2 s | $(verdict "$hzmem" 128 le) $(verdict "$hz" 2 le) |
| a.jpg, a photo and 2 GiB, --jobs $jobs --memory-limit 64M ($(sed 's/^zenfo-make: //' "$scratch/huge-photo.err" | head -1)) | $hp | $hpcpu | $hpmem | ≤ 128 MiB, ≤ 2 s | $(verdict "$hpmem" 128 le) $(verdict "$hp" 2 le) |
| corpus, --jobs 64 --body large --memory-limit ${limit_mib_run}M --no-cache | $m64 | $m64cpu | $m64mem | ≤ $((limit_mib_run + 64)) (limit + 64 MiB) | $(verdict "$m64mem" "$((limit_mib_run + 64))" le) |
| corpus, --jobs 256 --body large --memory-limit ${limit_mib_run}M --no-cache | $m256 | $m256cpu | $m256mem | ≤ $((limit_mib_run + 64)) (limit + 64 MiB) | $(verdict "$m256mem" "$((limit_mib_run + 64))" le) |

Under \`ulimit -v 262144\` (256 MiB), corpus, --memory-limit 160M --no-cache: $(tr '\n' ';' <"$scratch/capped")
--jobs 2 and 4 make the album --jobs 1 makes: $capped_ok
EOF
echo
echo "Copies from a narrowed decode against a whole decode, photo by photo (CPU, best of 5):"
cat "$scratch/narrowed"

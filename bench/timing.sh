# Sourced by the whole-process benchmarks (from the repository's top folder): their set-up, their
# test video, and wall times of commands.

# bench_start NAME : builds the programs (scripts/setup) and sets vexilla (the command line),
# data (bench-data/, ignored by git, where inputs are kept between runs) and work (a temporary
# folder, removed when the script exits). With VEXILLA set, that program is timed and nothing is
# built.
bench_start() {
  if [[ -n ${VEXILLA:-} ]]; then
    vexilla=$VEXILLA
  else
    scripts/setup
    vexilla=$PWD/build/src/cli/vexilla
  fi
  data=$PWD/bench-data
  mkdir -p "$data"
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexilla-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# bench_video SECONDS : sets the array video_args to ffmpeg's inputs and video encoding of the
# test video: H.264 1920x1080 at 23.976 frames/s and 30 Mbit/s (x264 ultrafast, level 4.1, VBV
# 30 Mbit/s, a key picture every second as a disc wants them, so that disc new keeps it) with a
# 440 Hz stereo tone, SECONDS long; the audio codec follows it.
bench_video() {
  video_args=(-f lavfi -t "$1" -i "testsrc2=size=1920x1080:rate=24000/1001"
    -f lavfi -t "$1" -i "sine=frequency=440:sample_rate=48000" -ac 2
    -c:v libx264 -preset ultrafast -level 4.1 -b:v 30M
    -x264-params "vbv-maxrate=30000:vbv-bufsize=30000:nal-hrd=vbr:keyint=24" -pix_fmt yuv420p)
}

# bench_matroska SIZE_MB AUDIO_CODEC AUDIO_RATE : prints the path of the test video of about
# SIZE_MB (bench_video at 31 Mbit/s in all) as a Matroska file with that audio, made in $data
# the first time (disc-new-SIZE_MB-CODEC.mkv, shared by the benches that read it).
bench_matroska() {
  local seconds=$(( $1 * 8 / 31 )) file=$data/disc-new-$1-$2.mkv
  if [[ ! -f $file ]]; then
    echo "bench: making $file ($seconds s)" >&2
    bench_video "$seconds"
    ffmpeg -nostdin -v error -y "${video_args[@]}" -c:a "$2" -b:a "$3" -f matroska "$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# median3 command... : prints the median wall time of three runs (stdout and stderr dropped);
# the command named by $before_each, when set, runs untimed before each run.
median3() {
  local times=()
  for _ in 1 2 3; do
    [[ -n ${before_each:-} ]] && $before_each
    local t0 t1
    t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}

# spread9 command... : prints the minimum, median and maximum wall time of nine runs one after
# another ("min median max"; stdout and stderr dropped), for commands whose time varies from run
# to run; $before_each as for median3.
spread9() {
  local times=()
  for _ in 1 2 3 4 5 6 7 8 9; do
    [[ -n ${before_each:-} ]] && $before_each
    local t0 t1
    t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[1], t[5], t[9] }'
}

# copy_references IN : sets t_cp, t_cat and t_direct to the median times of writing IN's bytes
# into $work/out: cp (which may copy inside the kernel), cat through user space, and dd past the
# page cache (O_DIRECT in 4 MiB blocks, as the multiplexer writes its stream file: the disk's own
# speed); sets before_each to clear $work/out.
clear_out() { rm -rf "$work/out"; }
copy_references() {
  before_each=clear_out
  cat "$1" > /dev/null
  t_cp=$(median3 cp "$1" "$work/out")
  t_cat=$(median3 sh -c 'cat "$1" > "$2"' sh "$1" "$work/out")
  t_direct=$(median3 dd if="$1" of="$work/out" bs=4M oflag=direct status=none)
}

# verified_disc_new IN : makes a disc of IN in $work/out; exits when its stream file fails
# vexilla verify (a fast wrong disc does not count).
verified_disc_new() {
  rm -rf "$work/out"
  "$vexilla" disc new "$work/out" "$1" > /dev/null
  if ! "$vexilla" verify "$work/out/BDMV/STREAM/00001.m2ts" \
       --clpi "$work/out/BDMV/CLIPINF/00001.clpi" > /dev/null; then
    echo "the stream file made from $1 fails vexilla verify" >&2
    exit 1
  fi
}

#pragma once
// FFmpeg's log. Left alone, FFmpeg's libraries print what they find odd in a stream on stderr
// themselves ("[NULL @ 0x...] non-existing PPS 0 referenced" for every slice a parser meets
// before its parameter sets, a line for each thumbnail of a menu). Here the log is dropped, or,
// with the environment variable VEXILLA_VERBOSE set to anything but "" and "0", written to
// stderr a whole line at a time, each line marked "ffmpeg: ".

namespace vx {

// Routes FFmpeg's log of the whole process as above. Each seam that opens a file with FFmpeg
// calls it first; the first call installs the route, later ones only check that it is there.
void RouteFfmpegLog();

}  // namespace vx

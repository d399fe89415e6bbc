#pragma once
// One writer for each kind of output, each given the loaded exporter and the plan; each returns the exit
// status, having said why on a failure, and leaves no part of its output behind then.
#include <string>
#include <vector>

#include "platform/sound.h"
#include "tools/render/plan.h"
#include "tools/render/video.h"

// --still: one frame drawn as a full run would have drawn it.
int writestill(const options& o, exporter& ex, const exportplan& p);
// --frames: the numbered PNG files, drawn here or by workers started with args (argv).
int writeframes(const options& o, exporter& ex, const exportplan& p, const std::vector<std::string>& args);
// --video: ffmpeg fed the frames, drawn here or by workers, with the soundtrack of the range.
int writevideo(const options& o, exporter& ex, const decodedmusic& music, const exportplan& p, const encoders& e,
               const std::vector<std::string>& args);
// A worker's side (--worker): its part of the range, the frames sent (video) or a byte a file made (PNG
// frames) on descriptor 3.
int runworker(const options& o, exporter& ex, const exportplan& p);

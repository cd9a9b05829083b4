#pragma once
// The renderer benchmarks' baseline: runs the bare EGL program beside the
// benchmark (same folder) with a quad layout ("sprites", "grid" or "full")
// and reads its lines "width height N fps", keeping the best of each
// (width, height, N) over one run.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

namespace benchrenderer {

inline std::map<std::tuple<int, int, int>, double> bareFPS(int frames, const char* layout = "sprites")
{
    std::map<std::tuple<int, int, int>, double> results;
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return results;
    std::string path(self, size_t(n));
    path.resize(path.rfind('/'));
    path.append("/bare_egl_quads ").append(std::to_string(frames)).append(" ").append(layout);
    FILE* pipe = popen(path.c_str(), "r");
    if (!pipe)
        return results;
    int w, h, q;
    double fps;
    while (std::fscanf(pipe, "%d %d %d %lf", &w, &h, &q, &fps) == 4)
        results[{ w, h, q }] = std::max(results[{ w, h, q }], fps);
    pclose(pipe);
    return results;
}

} // namespace benchrenderer

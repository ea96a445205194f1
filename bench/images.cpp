// Images to receipt rasters: a 576-dot-wide photo (PNG) made into GS v 0 bands the
// way "printBitmap" does it (decode, Floyd-Steinberg, adaptive threshold, packing),
// set against
//   BM_PngDecodeOnly         libpng alone decoding the same file to RGBA
//   the receipt printer encoder of npm rasterising the same pixels (already
//   decoded) with Floyd-Steinberg, when node and npm are present
// After the benchmarks, the ratios are printed (goals: at most 3 x the decode time,
// at least 2 x the encoder's speed).

#include <benchmark/benchmark.h>

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <magick/api.h>

#include "printing/imaging/CPosImage.h"

// Passed to posix_spawn, so the spawned program inherits this process's environment.
extern char** environ;

namespace {

// The raster is made at this width; 576 x 800 RGBA pixels take 1,843,200 bytes.
constexpr int kWidth = 576;
constexpr int kHeight = 800;

// A photo-like picture: smooth light and shade, edges and fine noise, so that
// neither the PNG nor the dithering gets an easy ride.
std::vector<unsigned char> PhotoPixels() {
    std::vector<unsigned char> rgba(size_t(kWidth) * kHeight * 4);
    unsigned seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A linear congruential step from a fixed seed, so the picture is the same on every
            // run; bits 16 and up, taken modulo 21 and less 10, give noise from -10 to 10.
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) % 21) - 10;
            const double r = std::hypot(x - 300.0, y - 350.0);
            // Rings around (300, 350), modulated across x; shade stays between 28 and 228 before
            // noise is added.
            const double shade = 128 + 100 * std::sin(r / 40.0) * std::cos(x / 90.0);
            // Diagonal stripes of 48-pixel cells, where (x/48 + y/48) is a multiple of 5, get 60
            // more red to make hard edges.
            const bool edge = (x / 48 + y / 48) % 5 == 0;
            unsigned char* p = &rgba[(size_t(y) * kWidth + x) * 4];
            p[0] = (unsigned char)std::clamp(int(shade) + noise + (edge ? 60 : 0), 0, 255);
            p[1] = (unsigned char)std::clamp(int(shade * 0.9) + noise, 0, 255);
            p[2] = (unsigned char)std::clamp(int(255 - shade) + noise, 0, 255);
            p[3] = 255;
        }
    }
    return rgba;
}

std::string EncodePng(const std::vector<unsigned char>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    // Stored as RGB, because alpha is always 255; the loop below drops every fourth byte.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
    png_alloc_size_t size = 0;
    // With a null buffer, this call only sets size to the bytes the PNG needs; the second call
    // writes them.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::string out(size, '\0');
    // An empty string means the encode failed; PhotoToBands then returns 0 and the band benchmark
    // reports "no raster".
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

const std::string& Photo() {
    // A function-local static: the picture is generated and encoded on the first call only, and
    // every benchmark and timing after that decodes the same bytes.
    static const std::string png = EncodePng(PhotoPixels());
    return png;
}

bool DecodeWithLibpng(const std::string& png, std::vector<unsigned char>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // Set after the header has been read, so libpng converts the RGB file to RGBA; PNG_IMAGE_SIZE
    // then gives width x height x 4.
    image.format = PNG_FORMAT_RGBA;
    // Reusing the same vector between runs keeps its capacity, so only the first decode allocates.
    rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

// The full path from compressed bytes on each call; returns the raster length, or 0 when the PNG
// does not load.
size_t PhotoToBands(const std::string& png) {
    CPosImageFacade image;
    if (!image.LoadFromMemory(reinterpret_cast<const BYTE*>(png.data()), int(png.size()))) return 0;
    image.MakeRaster(kWidth, 0, 0);
    return size_t(image.GetLength());
}

void BM_PngDecodeOnly(benchmark::State& state) {
    std::vector<unsigned char> rgba;
    for (auto _ : state) {
        if (!DecodeWithLibpng(Photo(), rgba)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    // The label is set after the loop; Photo() is already built by then, so it adds no cost to the
    // timing.
    state.SetLabel(std::to_string(Photo().size()) + " PNG bytes");
}
BENCHMARK(BM_PngDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_PhotoToRasterBands(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = PhotoToBands(Photo());
        if (bytes == 0) state.SkipWithError("no raster");
    }
    state.SetLabel(std::to_string(bytes) + " raster bytes");
}
BENCHMARK(BM_PhotoToRasterBands)->Unit(benchmark::kMillisecond);

// Median milliseconds of fn over n runs.
template <typename Fn>
double MedianMs(int n, Fn fn) {
    // Sorted run times; index n/2 is the median for odd n (the 8th of 15), so one slow run does
    // not move the result.
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

std::string FindInPath(const char* name) {
    const char* path = std::getenv("PATH");
    // With PATH unset, /usr/bin and /bin are searched instead.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        // Empty PATH entries are skipped; the first executable match wins.
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a program by its path (no shell) in a folder; its standard output.
bool RunIn(const std::string& folder, const std::vector<std::string>& argv, std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, the read end is closed, and
    // the working folder is changed before the program starts.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read below would never see end of file after the
    // child exits and would block.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child; only a normal exit with status 0 counts as success, whatever it printed.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The encoder's milliseconds per picture, or a negative value when it cannot run.
double EncoderMs() {
    const std::string node = FindInPath("node"), npm = FindInPath("npm");
    if (node.empty() || npm.empty()) {
        std::printf("node or npm missing: the encoder comparison is skipped\n");
        return -1;
    }
    const std::string folder = std::string(VOREL_BENCH_DIR) + "/node-encoder";
    std::string ignored;
    // npm ci runs only when the encoder package is not installed yet; when it is present, the
    // right side is never evaluated.
    if (access((folder + "/node_modules/@point-of-sale/receipt-printer-encoder").c_str(), F_OK) != 0 &&
        !RunIn(folder, {npm, "ci", "--no-audit", "--no-fund"}, ignored)) {
        std::printf("npm ci in %s failed: the encoder comparison is skipped\n", folder.c_str());
        return -1;
    }
    std::vector<unsigned char> rgba;
    if (!DecodeWithLibpng(Photo(), rgba)) return -1;
    // mkstemp replaces the X's and creates the file; the raw decoded RGBA goes there for the node
    // script to read.
    char name[] = "/tmp/vorel-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    const bool written = write(fd, rgba.data(), rgba.size()) == ssize_t(rgba.size());
    close(fd);
    std::string out;
    const bool ran = written && RunIn(folder, {node, "rasterise.mjs", name, std::to_string(kWidth),
                                                std::to_string(kHeight), "10"},
                                      out);
    // Removed whether or not the script ran.
    unlink(name);
    const size_t at = out.find("\"msPerImage\":");
    if (!ran || at == std::string::npos) {
        std::printf("the encoder did not run: the comparison is skipped\n");
        return -1;
    }
    // 13 is the length of "msPerImage": including its quotes and colon, so atof starts at the
    // number after the key.
    return std::atof(out.c_str() + at + 13);
}

}  // namespace

// A custom main, rather than BENCHMARK_MAIN, so that the ratio measurements can run after the
// registered benchmarks.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when an argument is not one the benchmark library knows.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<unsigned char> rgba;
    const double decode = MedianMs(15, [&] { DecodeWithLibpng(Photo(), rgba); });
    const double bands = MedianMs(15, [] { PhotoToBands(Photo()); });
    std::printf("\n%dx%d photo: libpng decode %.2f ms, PNG to GS v 0 bands %.2f ms: %.2f x the decode time "
                "(goal: at most 3)\n",
                kWidth, kHeight, decode, bands, bands / decode);
    const double encoder = EncoderMs();
    // A negative value means the encoder could not run and its reason has been printed; the ratio
    // is then left out. For example, 40 ms against 15 ms prints 2.67.
    if (encoder > 0)
        std::printf("receipt-printer-encoder (node) rasterising the decoded pixels: %.2f ms: the print server is "
                    "%.2f x as fast (goal: at least 2)\n",
                    encoder, encoder / bands);
    return 0;
}

// The run the user runs: `kestrune run` on files, as a separate process, on a
// generated forest written as a GeoPackage and as Shapefiles, against what the
// same files cost other tools in the same session: the I/O floor (ogr2ogr
// copying the three vector layers into a new file of the same format) and the
// noding of GRASS GIS (v.in.ogr of roads and streams, v.patch, v.clean
// tool=break, v.out.ogr; when `grass` is installed).
//
//   RunBench [--sizes N[,N...]] [--rounds R] [--formats gpkg,shp] [--relief K]
//            [--seed N] [--no-grass] [--keep DIR] [--kestrune PATH] [--baseline PATH]
//
// --sizes: road segments of the forests (default 100000; crossings and
// existing culverts scale with them: 1 in 50 and 1 in 100). Each round runs
// every tool once per format, one after the other, so that a change of the
// machine's load shows in all of them; the medians of the rounds are reported
// side by side. --relief K adds K relief culverts with --add-culvert (default
// 5) at points along roads spread over the forest; the time per placement is
// reported. Peak memory is the child's peak resident set (wait4). --keep DIR
// keeps the generated files and the outputs there. --kestrune PATH runs
// another build of the command line instead of this build's; --baseline PATH
// runs an earlier build as well, in the same rounds, reported beside (a run of
// it that fails is reported with the time until it failed).
//
// Goals (the real run, per size): 100,000 segments: at most 3 times the floor
// and at least 3 times faster than GRASS's noding; 1,000,000: completes, at
// most 3 times the floor, peak memory under 2 GB.
//
// Needs ogr2ogr (gdal-bin); `make bench` builds kestrune with it.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "forestgen/ForestGenerator.h"
#include "host/gdal/GdalIO.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// --- options -------------------------------------------------------------------------

struct Options {
    std::vector<int> Sizes{100000};
    int Rounds = 3;
    std::vector<std::string> Formats{"gpkg", "shp"};
    int Relief = 5;
    uint64_t Seed = 1;
    bool Grass = true;
    std::string Keep;
    std::string Kestrune = (fs::path(KESTRUNE_BINARY_DIR) / "cli" / "kestrune").string();
    std::string Baseline;
};

std::vector<std::string> SplitList(const std::string& text, char separator = ',') {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator))
        if (!item.empty()) out.push_back(item);
    return out;
}

long WholeNumber(const std::string& flag, const std::string& text, long max) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > max)
        throw std::invalid_argument(flag + " needs a whole number from 0 to " + std::to_string(max) + ", not \"" +
                                    text + "\"");
    return v;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--sizes") {
            o.Sizes.clear();
            for (const std::string& s : SplitList(value()))
                o.Sizes.push_back(static_cast<int>(WholeNumber("--sizes", s, 20000000)));
            if (o.Sizes.empty()) throw std::invalid_argument("--sizes needs at least one size");
        } else if (arg == "--rounds") {
            o.Rounds = static_cast<int>(std::max(1L, WholeNumber(arg, value(), 100)));
        } else if (arg == "--formats") {
            o.Formats = SplitList(value());
            for (const std::string& f : o.Formats)
                if (f != "gpkg" && f != "shp") throw std::invalid_argument("--formats takes gpkg and shp, not " + f);
        } else if (arg == "--relief") {
            o.Relief = static_cast<int>(WholeNumber(arg, value(), 1000));
        } else if (arg == "--seed") {
            o.Seed = static_cast<uint64_t>(WholeNumber(arg, value(), 1000000000));
        } else if (arg == "--no-grass") {
            o.Grass = false;
        } else if (arg == "--keep") {
            o.Keep = value();
        } else if (arg == "--kestrune") {
            o.Kestrune = value();
        } else if (arg == "--baseline") {
            o.Baseline = value();
        } else {
            throw std::invalid_argument("unknown option " + arg + " (see the comment at the top of RunBench.cpp)");
        }
    }
    return o;
}

// --- child processes -------------------------------------------------------------------

struct Finished {
    int Status = -1;        // exit status; -1 when killed by a signal
    double Seconds = 0.0;   // wall clock
    double PeakMiB = 0.0;   // the child's peak resident set
};

// Runs a program with fixed arguments (no shell), its output into files.
Finished Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + args.front());
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("lost the child " + args.front());
    Finished f;
    f.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return f;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : SplitList(path ? path : "", ':'))
        if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string Tail(const fs::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// --- the forest on disk ---------------------------------------------------------------

struct Inputs {
    fs::path Dir;
    fs::path Gpkg, Dem;
    std::map<std::string, fs::path> Shapefiles;  // roads, streams, culverts
    std::vector<std::pair<double, double>> Relief;
    forestgen::ForestCounts Counts;
    double GenerateSeconds = 0.0;
};

Inputs Write(const fs::path& dir, int segments, const Options& o) {
    Inputs in;
    in.Dir = dir;
    const Clock::time_point start = Clock::now();
    const forestgen::ForestData data =
        forestgen::GenerateForest(forestgen::ForestParams::Bench(segments, std::max(1, segments / 50), std::max(1, segments / 100),
                                                     o.Seed));
    in.Counts = data.counts;
    const forestgen::ForestFiles files = forestgen::WriteForest(data, dir.string());
    in.Gpkg = files.gpkg;
    in.Dem = files.tif;
    fs::create_directories(dir / "shp");
    for (const auto& cls : {data.roads, data.streams, data.culverts}) {
        const fs::path shp = dir / "shp" / (cls->Name() + ".shp");
        host::gdal::WriteNewDataSource(shp.string(), {cls});
        in.Shapefiles[cls->Name()] = shp;
    }
    // Relief culverts 37 % along road features spread over the forest.
    const int count = data.roads->FeatureCount();
    const int stride = std::max(1, count / std::max(1, o.Relief + 1));
    int i = 0;
    const host::FeatureCursorPtr cursor = data.roads->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        if (static_cast<int>(in.Relief.size()) >= o.Relief) break;
        if (++i % stride != 0) continue;
        const host::Geometry shape = f->Shape();
        const auto* line = std::get_if<host::Polyline>(&shape);
        if (!line || line->PartCount() != 1 || line->Length() < 50.0) continue;
        const host::Point p = line->GetSubcurve(0.0, 0.37 * line->Length()).ToPoint();
        in.Relief.emplace_back(p.X, p.Y);
    }
    in.GenerateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return in;
}

// --- the tools ---------------------------------------------------------------------------

struct RunFailed : std::runtime_error {
    RunFailed(const std::string& what, double seconds, double peakMiB)
        : std::runtime_error(what), Seconds(seconds), PeakMiB(peakMiB) {}
    double Seconds, PeakMiB;
};

struct RunTimes {
    double Seconds = 0.0, PeakMiB = 0.0;
    std::map<std::string, double> Phases;  // check, copy, open, workflow, save, close, commit
    std::map<std::string, double> Steps;   // Road SetUp, Flow SetUp, ...
    int Segments = 0, Culverts = 0;
};

RunTimes RunKestrune(const std::string& exe, const Inputs& in, const std::string& format, const fs::path& out,
                     int relief) {
    std::vector<std::string> args{exe, "run"};
    if (format == "gpkg") {
        for (const char* role : {"roads", "streams", "culverts"})
            args.insert(args.end(), {std::string("--") + role, in.Gpkg.string() + ":" + role});
    } else {
        for (const char* role : {"roads", "streams", "culverts"})
            args.insert(args.end(), {std::string("--") + role, in.Shapefiles.at(role).string()});
    }
    args.insert(args.end(), {"--dem", in.Dem.string(), "--out", out.string(), "--json", "--no-progress"});
    for (int k = 0; k < relief && k < static_cast<int>(in.Relief.size()); ++k) {
        char point[64];
        std::snprintf(point, sizeof point, "%.3f,%.3f", in.Relief[static_cast<size_t>(k)].first,
                      in.Relief[static_cast<size_t>(k)].second);
        args.insert(args.end(), {"--add-culvert", point});
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    const fs::path json = out.string() + ".json", err = out.string() + ".err";
    const Finished f = Spawn(args, json, err);
    if (f.Status != 0) throw RunFailed("kestrune run failed after " + std::to_string(f.Seconds) + " s: " + Tail(err),
                                       f.Seconds, f.PeakMiB);
    std::ifstream jin(json);
    const nlohmann::json doc = nlohmann::json::parse(jin);
    RunTimes t;
    t.Seconds = f.Seconds;
    t.PeakMiB = f.PeakMiB;
    if (doc.contains("timings"))
        for (const auto& [name, seconds] : doc["timings"]["seconds"].items()) t.Phases[name] = seconds.get<double>();
    for (const auto& step : doc.at("steps")) t.Steps[step.at("name").get<std::string>()] = step.value("seconds", 0.0);
    t.Segments = doc.at("counts").at("segmentsAfter").get<int>();
    t.Culverts = doc.at("counts").at("culvertsAfter").get<int>();
    return t;
}

// ogr2ogr copying the three vector layers into a new file of the format.
double Floor(const Inputs& in, const std::string& format, const fs::path& out) {
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    double seconds = 0.0;
    const auto run = [&](const std::vector<std::string>& args) {
        const Finished f = Spawn(args, out / "ogr2ogr.out", out / "ogr2ogr.err");
        if (f.Status != 0) throw std::runtime_error("ogr2ogr failed: " + Tail(out / "ogr2ogr.err"));
        seconds += f.Seconds;
    };
    if (format == "gpkg") {
        run({"ogr2ogr", "-f", "GPKG", (out / "copy.gpkg").string(), in.Gpkg.string()});
    } else {
        for (const auto& [name, shp] : in.Shapefiles)
            run({"ogr2ogr", "-f", "ESRI Shapefile", (out / (name + ".shp")).string(), shp.string()});
    }
    return seconds;
}

// GRASS's noding of roads and streams: the commands' own times, without the
// session's start-up (bench/grass_noding.sh --inside runs and times them).
struct GrassTimes {
    double Seconds = 0.0;
    std::map<std::string, double> Steps;
};

GrassTimes Grass(const Inputs& in, const fs::path& work) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    const fs::path script = fs::path(KESTRUNE_SOURCE_DIR) / "bench" / "grass_noding.sh";
    const fs::path times = work / "times";
    const Finished f = Spawn({"grass", "-c", in.Dem.string(), (work / "grassdata" / "forest").string(), "--exec",
                              "bash", script.string(), "--inside", in.Gpkg.string(), (work / "noded.gpkg").string(),
                              times.string()},
                             work / "grass.out", work / "grass.err");
    if (f.Status != 0) throw std::runtime_error("GRASS failed: " + Tail(work / "grass.err"));
    GrassTimes g;
    std::ifstream tin(times);
    std::string name;
    double from = 0.0, to = 0.0;
    while (tin >> name >> from >> to) {
        g.Steps[name] += to - from;
        g.Seconds += to - from;
    }
    if (g.Steps.empty()) throw std::runtime_error("GRASS timed nothing");
    return g;
}

// --- the report -----------------------------------------------------------------------------

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Series {
    std::map<std::string, std::vector<double>> values;
    void Add(const std::string& key, double v) { values[key].push_back(v); }
    [[nodiscard]] double Med(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : Median(it->second);
    }
};

void Report(int size, const Options& o, const Inputs& in, const Series& s, bool grass) {
    std::printf("\n== %d road segments: medians of %d round%s\n", size, o.Rounds, o.Rounds == 1 ? "" : "s");
    std::printf("  %-26s %10s %10s %10s %12s %12s\n", "", "seconds", "peak MiB", "x floor", "GRASS / it", "segments");
    const double grassSeconds = s.Med("grass");
    for (const std::string& format : o.Formats) {
        const double run = s.Med(format + ":run"), floor = s.Med(format + ":floor");
        char ratio[32] = "-";
        if (grass) std::snprintf(ratio, sizeof ratio, "%.2f", grassSeconds / run);
        std::printf("  %-26s %10.2f %10.0f %10.2f %12s %12.0f\n", ("kestrune run, " + format).c_str(), run,
                    s.Med(format + ":peak"), floor > 0 ? run / floor : 0.0, ratio, s.Med(format + ":segments"));
        std::printf("  %-26s %10.2f\n", ("ogr2ogr copy (floor), " + format).c_str(), floor);
        if (!o.Baseline.empty()) {
            const double base = s.Med(format + ":baseline");
            std::printf("  %-26s %10.2f %10.0f %10.2f %12s   %s\n", ("baseline run, " + format).c_str(), base,
                        s.Med(format + ":baseline:peak"), floor > 0 ? base / floor : 0.0, "-",
                        s.Med(format + ":baseline:failed") > 0 ? "(failed after that time)" : "");
        }
    }
    if (grass) {
        std::printf("  %-26s %10.2f   (", "GRASS noding", grassSeconds);
        bool first = true;
        for (const auto& [key, values] : s.values) {
            if (key.rfind("grass:", 0) != 0) continue;
            std::printf("%s%s %.2f", first ? "" : ", ", key.c_str() + 6, Median(values));
            first = false;
        }
        std::printf(")\n");
    }
    for (const std::string& format : o.Formats) {
        std::printf("  %s, phases:", format.c_str());
        for (const char* phase : {"check", "copy", "open", "workflow", "save", "close", "commit"})
            std::printf(" %s %.2f", phase, s.Med(format + ":phase:" + phase));
        std::printf("\n  %s, steps: ", format.c_str());
        for (const char* step : {"Road SetUp", "Flow SetUp", "Analyze Sed", "Relief culverts"})
            std::printf(" %s %.2f", step, s.Med(format + ":step:" + step));
        if (!in.Relief.empty() && o.Relief > 0)
            std::printf(" (%.0f ms per relief culvert)",
                        1000.0 * s.Med(format + ":step:Relief culverts") / static_cast<double>(in.Relief.size()));
        std::printf("\n");
    }
    // Goals.
    for (const std::string& format : o.Formats) {
        const double run = s.Med(format + ":run"), floor = s.Med(format + ":floor"), peak = s.Med(format + ":peak");
        std::printf("  goal %s: run <= 3 x floor: %.2f x %s", format.c_str(), run / floor,
                    run <= 3.0 * floor ? "met" : "MISSED");
        if (grass)
            std::printf("; >= 3 x faster than GRASS: %.2f x %s", grassSeconds / run,
                        grassSeconds >= 3.0 * run ? "met" : "MISSED");
        std::printf("; peak < 2048 MiB: %.0f %s\n", peak, peak < 2048.0 ? "met" : "MISSED");
        std::printf("run_%s_s=%.3f floor_%s_s=%.3f peak_%s_MiB=%.0f", format.c_str(), run, format.c_str(), floor,
                    format.c_str(), peak);
        if (grass) std::printf(" grass_s=%.3f", grassSeconds);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = Parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "RunBench: %s\n", e.what());
        return 2;
    }
    if (!OnPath("ogr2ogr")) {
        std::fprintf(stderr, "RunBench: ogr2ogr is not installed (apt-get install gdal-bin)\n");
        return 2;
    }
    const bool grass = o.Grass && OnPath("grass");
    if (o.Grass && !grass) std::printf("grass is not installed (apt-get install grass-core): no noding comparison\n");

    fs::path root;
    std::error_code ec;
    if (!o.Keep.empty()) {
        root = fs::absolute(o.Keep);
        fs::create_directories(root, ec);
    } else {
        std::string templ = (fs::temp_directory_path() / "kestrune-runbench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::fprintf(stderr, "RunBench: cannot create a working folder\n");
            return 2;
        }
        root = templ;
    }
    int status = 0;
    try {
        for (const int size : o.Sizes) {
            const fs::path dir = root / std::to_string(size);
            const Inputs in = Write(dir / "in", size, o);
            const forestgen::ForestCounts& c = in.Counts;
            std::printf("forest: %d road segments, %d stream reaches, %d crossings, %d culverts, %.0f km of road; "
                        "generated and written in %.1f s; %zu relief culverts\n",
                        c.roadSegments, c.streamReaches, c.crossings, c.culverts, c.roadKm, in.GenerateSeconds,
                        in.Relief.size());
            std::fflush(stdout);
            Series s;
            for (int round = 1; round <= o.Rounds; ++round) {
                for (const std::string& format : o.Formats) {
                    const double floor = Floor(in, format, dir / ("floor-" + format));
                    s.Add(format + ":floor", floor);
                    const RunTimes t = RunKestrune(o.Kestrune, in, format, dir / ("out-" + format), o.Relief);
                    s.Add(format + ":run", t.Seconds);
                    s.Add(format + ":peak", t.PeakMiB);
                    s.Add(format + ":segments", t.Segments);
                    for (const auto& [name, v] : t.Phases) s.Add(format + ":phase:" + name, v);
                    for (const auto& [name, v] : t.Steps) s.Add(format + ":step:" + name, v);
                    std::printf("  round %d, %s: kestrune run %.2f s (peak %.0f MiB, %d segments), ogr2ogr %.2f s\n",
                                round, format.c_str(), t.Seconds, t.PeakMiB, t.Segments, floor);
                    std::fflush(stdout);
                    if (!o.Baseline.empty()) {
                        double seconds = 0.0, peak = 0.0, failed = 0.0;
                        try {
                            const RunTimes b = RunKestrune(o.Baseline, in, format, dir / ("base-" + format), o.Relief);
                            seconds = b.Seconds;
                            peak = b.PeakMiB;
                        } catch (const RunFailed& e) {
                            seconds = e.Seconds;
                            peak = e.PeakMiB;
                            failed = 1.0;
                            std::printf("  round %d, %s: baseline %s\n", round, format.c_str(), e.what());
                        }
                        s.Add(format + ":baseline", seconds);
                        s.Add(format + ":baseline:peak", peak);
                        s.Add(format + ":baseline:failed", failed);
                        std::printf("  round %d, %s: baseline run %.2f s (peak %.0f MiB)\n", round, format.c_str(),
                                    seconds, peak);
                        std::fflush(stdout);
                    }
                }
                if (grass) {
                    const GrassTimes g = Grass(in, dir / "grass");
                    s.Add("grass", g.Seconds);
                    for (const auto& [name, v] : g.Steps) s.Add("grass:" + name, v);
                    std::printf("  round %d: GRASS noding %.2f s\n", round, g.Seconds);
                    std::fflush(stdout);
                }
            }
            Report(size, o, in, s, grass);
            if (o.Keep.empty()) fs::remove_all(dir, ec);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "RunBench: %s\n", e.what());
        status = 1;
    }
    if (o.Keep.empty()) fs::remove_all(root, ec);
    return status;
}

// Opening and saving a large GeoPackage against what ogr2ogr needs to copy it.
//
// The fixture: 200,000 two-vertex polylines with a few fields. One save: open
// the file, add a field, edit 1% of the features (a value and the shape),
// stop editing with save. The ratio printed at the end is that time over the
// time of `ogr2ogr -f GPKG copy.gpkg roads.gpkg`; it must stay at or below 2.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "host/gdal/GdalIO.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace host;

namespace {

constexpr int kFeatures = 200000;

class Fixture {
public:
    Fixture() {
        std::string templ = (fs::temp_directory_path() / "gdaliobench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = templ;
        auto cls = std::make_shared<FeatureClass>("roads", ShapeType::Polyline);
        cls->AddField(Field{"NAME", FieldType::String, 32});
        cls->AddField(Field{"GRADE", FieldType::Double});
        cls->AddField(Field{"CLASS", FieldType::Integer});
        cls->AddField(Field{"WIDTH", FieldType::Double});
        cls->SetSpatialReference(gdal::MakeSpatialReference("EPSG:32632"));
        for (int i = 1; i <= kFeatures; ++i) {
            const double x = 600000.0 + (i % 1000) * 20.0, y = 5500000.0 + (i / 1000) * 20.0;
            Row row;
            row.Id = i;
            row.Values = {Value(i),
                          Value(Polyline(Path{{x, y}, {x + 15.0, y + 7.5}})),
                          Value("road " + std::to_string(i)),
                          Value(0.01 * (i % 300)),
                          Value(i % 7),
                          Value(4.5)};
            cls->LoadRow(std::move(row));
        }
        gdal::WriteNewDataSource(Source(), {cls});
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    [[nodiscard]] std::string Source() const { return (m_dir / "roads.gpkg").string(); }
    [[nodiscard]] std::string Copy() const { return (m_dir / "copy.gpkg").string(); }
    [[nodiscard]] std::string Work() const { return (m_dir / "work.gpkg").string(); }

private:
    fs::path m_dir;
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// ogr2ogr with fixed arguments and our own temp paths; no shell involved.
void RunOgr2Ogr(const std::string& dst, const std::string& src) {
    const char* argv[] = {"ogr2ogr", "-f", "GPKG", dst.c_str(), src.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ogr2ogr", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        throw std::runtime_error("cannot run ogr2ogr");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ogr2ogr failed");
}

void BM_Ogr2OgrCopy(benchmark::State& state) {
    const Fixture& fx = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(fx.Copy());
        state.ResumeTiming();
        RunOgr2Ogr(fx.Copy(), fx.Source());
    }
}

void BM_Open(benchmark::State& state) {
    const Fixture& fx = TheFixture();
    for (auto _ : state) {
        auto ws = gdal::OpenWorkspace(fx.Source());
        benchmark::DoNotOptimize(ws->Class(0)->FeatureCount());
    }
}

void BM_OpenEditSave(benchmark::State& state) {
    const Fixture& fx = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(fx.Source(), fx.Work(), fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto ws = gdal::OpenWorkspace(fx.Work());
        auto roads = ws->Class(0);
        roads->AddField(Field{"CULV", FieldType::Integer});
        const int grade = roads->FindField("GRADE"), culv = roads->FindField("CULV");
        ws->StartEditing(false);
        for (OID id = 1; id <= kFeatures; id += 100) {
            auto f = roads->GetFeature(id);
            f->PutValue(grade, 1.5);
            f->PutValue(culv, 1);
            f->SetShape(Polyline(Path{{0.0, 0.0}, {static_cast<double>(id), 1.0}}));
            f->Store();
        }
        ws->StopEditing(true);
    }
}

BENCHMARK(BM_Ogr2OgrCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenEditSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    [[nodiscard]] double Ms(const std::string& name) const {
        auto it = m_ms.find(name);
        return it == m_ms.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.Ms("BM_Ogr2OgrCopy/iterations:3/real_time");
    const double save = reporter.Ms("BM_OpenEditSave/iterations:3/real_time");
    if (copy > 0.0 && save > 0.0)
        std::printf("open+edit+save / ogr2ogr copy = %.0f ms / %.0f ms = %.2f (goal: <= 2)\n", save, copy,
                    save / copy);
    benchmark::Shutdown();
    return 0;
}

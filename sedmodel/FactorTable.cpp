#include "sedmodel/FactorTable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sedmodel/DefaultFactors.h"  // generated from factors.json: kDefaultFactorsJson

namespace sedmodel {

namespace {

using json = nlohmann::json;

constexpr const char* kBuiltInSource = "built-in factor table (factors.json)";
// A factor table is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The surface and traffic codes the options offer: every table must price them.
const std::initializer_list<const char*> kSurfaceCodes = {"P", "DO", "G2", "G6", "N"};
const std::initializer_list<const char*> kTrafficCodes = {"H", "M", "L", "A"};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string JsonMessage(const std::exception& e) {
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

std::string Describe(double lo, bool loOpen, double hi) {
    std::ostringstream out;
    if (hi == kInf) {
        out << (loOpen ? "greater than " : "at least ") << lo;
    } else {
        out << (loOpen ? "greater than " : "from ") << lo << (loOpen ? " and at most " : " to ") << hi;
    }
    return out.str();
}

// Reads the merged document, checking every entry; errors name the entry.
class Reader {
public:
    explicit Reader(std::string source) : m_source(std::move(source)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw FactorTableError("Factor table " + m_source + ": " + path + " " + what);
    }

    const json& Object(const json& parent, const std::string& parentPath, const char* key) const {
        const std::string path = Join(parentPath, key);
        const auto it = parent.find(key);
        if (it == parent.end()) Fail(path, "is missing");
        if (!it->is_object()) Fail(path, "must be an object");
        return *it;
    }

    const json& Array(const json& parent, const std::string& parentPath, const char* key) const {
        const std::string path = Join(parentPath, key);
        const auto it = parent.find(key);
        if (it == parent.end()) Fail(path, "is missing");
        if (!it->is_array()) Fail(path, "must be a list");
        return *it;
    }

    double Number(const json& value, const std::string& path, double lo, bool loOpen = false,
                  double hi = kInf) const {
        if (!value.is_number()) Fail(path, "must be a number");
        const double v = value.get<double>();
        if (!std::isfinite(v) || (loOpen ? !(v > lo) : !(v >= lo)) || !(v <= hi)) {
            Fail(path, "must be a number " + Describe(lo, loOpen, hi) + " (is " + value.dump() + ")");
        }
        return v;
    }

    double Number(const json& parent, const std::string& parentPath, const char* key, double lo,
                  bool loOpen = false, double hi = kInf) const {
        const std::string path = Join(parentPath, key);
        const auto it = parent.find(key);
        if (it == parent.end()) Fail(path, "is missing");
        return Number(*it, path, lo, loOpen, hi);
    }

    // Refuses entries the table does not have: a misspelt name would otherwise be ignored.
    void OnlyKeys(const json& obj, const std::string& path, std::initializer_list<const char*> keys) const {
        for (const auto& item : obj.items()) {
            // A named reference, not a structured binding: lambdas capture it in every compiler.
            const std::string& key = item.key();
            const bool known = std::any_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
            if (!known) Fail(Join(path, key.c_str()), "is not an entry of the factor table");
        }
    }

    std::map<std::string, double> Codes(const json& obj, const std::string& path,
                                        std::initializer_list<const char*> required) const {
        std::map<std::string, double> out;
        for (const auto& [key, value] : obj.items()) {
            const std::string code = NormalizeCode(key);
            if (code.empty()) Fail(path, "has an empty code");
            out[code] = Number(value, Join(path, key.c_str()), 0.0);
        }
        for (const char* code : required) {
            if (out.count(code) == 0) Fail(Join(path, code), "is missing");
        }
        return out;
    }

    // value -> code, every code one of the table's.
    std::map<std::string, std::string> Aliases(const json& obj, const std::string& path,
                                               const std::map<std::string, double>& codes) const {
        std::map<std::string, std::string> out;
        for (const auto& [key, value] : obj.items()) {
            const std::string alias = NormalizeCode(key);
            if (alias.empty()) Fail(path, "has an empty value");
            const std::string where = Join(path, key.c_str());
            if (!value.is_string()) Fail(where, "must be a code of the table, as text");
            const std::string code = NormalizeCode(value.get<std::string>());
            if (codes.count(code) == 0) Fail(where, "names the code " + value.dump() + ", which the table does not have");
            out[alias] = code;
        }
        return out;
    }

    static std::string Join(const std::string& path, const char* key) {
        return path.empty() ? std::string(key) : path + "." + key;
    }

private:
    std::string m_source;
};

FactorTable Build(const json& doc, const std::string& source) {
    const Reader r(source);
    if (!doc.is_object()) r.Fail("the table", "must be one JSON object");
    r.OnlyKeys(doc, "", {"about", "tread", "cutslope", "age", "precipitationFactor", "delivery", "aliases"});
    if (const auto it = doc.find("about"); it != doc.end() && !it->is_string())
        r.Fail("about", "must be text");

    FactorTable t;
    const json& tread = r.Object(doc, "", "tread");
    r.OnlyKeys(tread, "tread", {"baseRate", "surface", "traffic", "grade"});
    t.BaseRate = r.Number(tread, "tread", "baseRate", 0.0);
    t.Surface = r.Codes(r.Object(tread, "tread", "surface"), "tread.surface", kSurfaceCodes);
    t.Traffic = r.Codes(r.Object(tread, "tread", "traffic"), "tread.traffic", kTrafficCodes);
    const json& grade = r.Object(tread, "tread", "grade");
    r.OnlyKeys(grade, "tread.grade", {"referencePercent", "exponent", "minPercent", "maxPercent"});
    t.GradeReferencePercent = r.Number(grade, "tread.grade", "referencePercent", 0.0, true);
    t.GradeExponent = r.Number(grade, "tread.grade", "exponent", 0.0);
    t.GradeMinPercent = r.Number(grade, "tread.grade", "minPercent", 0.0);
    t.GradeMaxPercent = r.Number(grade, "tread.grade", "maxPercent", t.GradeMinPercent);

    const json& cut = r.Object(doc, "", "cutslope");
    r.OnlyKeys(cut, "cutslope", {"baseRate", "heightMeters", "coverCoefficient"});
    t.CutslopeRate = r.Number(cut, "cutslope", "baseRate", 0.0);
    t.CutslopeHeightM = r.Number(cut, "cutslope", "heightMeters", 0.0);
    t.CoverCoefficient = r.Number(cut, "cutslope", "coverCoefficient", 0.0);

    const json& age = r.Object(doc, "", "age");
    r.OnlyKeys(age, "age", {"steps", "older"});
    const json& ageSteps = r.Array(age, "age", "steps");
    for (size_t i = 0; i < ageSteps.size(); ++i) {
        const std::string path = "age.steps[" + std::to_string(i) + "]";
        if (!ageSteps[i].is_object()) r.Fail(path, "must be an object");
        r.OnlyKeys(ageSteps[i], path, {"belowYears", "factor"});
        const double lo = t.AgeSteps.empty() ? 0.0 : t.AgeSteps.back().BelowYears;
        FactorTable::AgeStep step;
        step.BelowYears = r.Number(ageSteps[i], path, "belowYears", lo, true);
        step.Factor = r.Number(ageSteps[i], path, "factor", 0.0);
        t.AgeSteps.push_back(step);
    }
    t.AgeOlder = r.Number(age, "age", "older", 0.0);

    t.PrecipitationFactor = r.Number(doc, "", "precipitationFactor", 0.0);

    const json& del = r.Object(doc, "", "delivery");
    r.OnlyKeys(del, "delivery", {"maxDistanceMeters", "onStream", "steps"});
    t.MaxDeliveryDistanceM = r.Number(del, "delivery", "maxDistanceMeters", 0.0, true);
    t.OnStreamDelivery = r.Number(del, "delivery", "onStream", 0.0, false, 1.0);
    const json& delSteps = r.Array(del, "delivery", "steps");
    for (size_t i = 0; i < delSteps.size(); ++i) {
        const std::string path = "delivery.steps[" + std::to_string(i) + "]";
        if (!delSteps[i].is_object()) r.Fail(path, "must be an object");
        r.OnlyKeys(delSteps[i], path, {"withinFraction", "delivery"});
        const double lo = t.DeliverySteps.empty() ? 0.0 : t.DeliverySteps.back().WithinFraction;
        FactorTable::DeliveryStep step;
        step.WithinFraction = r.Number(delSteps[i], path, "withinFraction", lo, true);
        step.Delivery = r.Number(delSteps[i], path, "delivery", 0.0, false, 1.0);
        t.DeliverySteps.push_back(step);
    }

    const json& aliases = r.Object(doc, "", "aliases");
    r.OnlyKeys(aliases, "aliases", {"about", "surface", "traffic"});
    t.SurfaceAliases = r.Aliases(r.Object(aliases, "aliases", "surface"), "aliases.surface", t.Surface);
    t.TrafficAliases = r.Aliases(r.Object(aliases, "aliases", "traffic"), "aliases.traffic", t.Traffic);
    return t;
}


void NormalizeCodeKeys(json& user, const Reader& r, const char* section, const char* map) {
    const auto s = user.find(section);
    if (s == user.end() || !s->is_object()) return;
    const auto m = s->find(map);
    if (m == s->end() || !m->is_object()) return;
    json normalized = json::object();
    for (const auto& [key, value] : m->items()) {
        const std::string code = NormalizeCode(key);
        if (normalized.contains(code)) {
            r.Fail(std::string(section) + "." + map, "names the code " + code + " twice");
        }
        normalized[code] = value;
    }
    *m = std::move(normalized);
}

// Every code and alias keyed as the table keys them, so that a user's "g2"
// or "Asphalt" replaces the built-in entry instead of standing beside it.
void NormalizeCodes(json& doc, const Reader& r) {
    NormalizeCodeKeys(doc, r, "tread", "surface");
    NormalizeCodeKeys(doc, r, "tread", "traffic");
    NormalizeCodeKeys(doc, r, "aliases", "surface");
    NormalizeCodeKeys(doc, r, "aliases", "traffic");
}

const json& DefaultJson() {
    static const json doc = [] {
        json d = json::parse(kDefaultFactorsJson, nullptr, true, true);
        NormalizeCodes(d, Reader(kBuiltInSource));
        return d;
    }();
    return doc;
}

}  // namespace

std::string NormalizeCode(std::string_view code) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!code.empty() && blank(code.front())) code.remove_prefix(1);
    while (!code.empty() && blank(code.back())) code.remove_suffix(1);
    std::string out(code);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

const FactorTable& FactorTable::Default() {
    static const FactorTable table = Build(DefaultJson(), kBuiltInSource);
    return table;
}

FactorTable FactorTable::Parse(std::string_view text, const std::string& source) {
    const Reader r(source);
    json user;
    try {
        user = json::parse(text.begin(), text.end(), nullptr, true, true);
    } catch (const json::parse_error& e) {
        throw FactorTableError("Factor table " + source + " is not valid JSON: " + JsonMessage(e));
    }
    if (!user.is_object()) r.Fail("the file", "must hold one JSON object");
    NormalizeCodes(user, r);
    json merged = DefaultJson();
    merged.merge_patch(user);
    return Build(merged, source);
}

FactorTable FactorTable::FromFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    if (!fs::is_regular_file(p, ec)) {
        throw FactorTableError("Factor table " + path + " is not a file that can be read");
    }
    const auto size = fs::file_size(p, ec);
    if (ec || size > kMaxFileBytes) {
        throw FactorTableError("Factor table " + path + " is too large to be a factor table");
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) throw FactorTableError("Factor table " + path + " cannot be opened");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FactorTableError("Factor table " + path + " cannot be read");
    return Parse(text, path);
}

std::optional<double> FactorTable::SurfaceFactor(std::string_view code) const {
    const auto it = Surface.find(NormalizeCode(code));
    if (it == Surface.end()) return std::nullopt;
    return it->second;
}

std::optional<double> FactorTable::TrafficFactor(std::string_view code) const {
    const auto it = Traffic.find(NormalizeCode(code));
    if (it == Traffic.end()) return std::nullopt;
    return it->second;
}

namespace {

std::optional<std::string> CodeOf(std::string_view value, const std::map<std::string, double>& codes,
                                  const std::map<std::string, std::string>& aliases) {
    std::string key = NormalizeCode(value);
    if (codes.count(key) != 0) return key;
    const auto it = aliases.find(key);
    if (it == aliases.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> FactorTable::SurfaceCodeOf(std::string_view value) const {
    return CodeOf(value, Surface, SurfaceAliases);
}

std::optional<std::string> FactorTable::TrafficCodeOf(std::string_view value) const {
    return CodeOf(value, Traffic, TrafficAliases);
}

double FactorTable::GradeFactor(double gradePercent) const {
    const double g = std::clamp(std::fabs(gradePercent), GradeMinPercent, GradeMaxPercent);
    return std::pow(g / GradeReferencePercent, GradeExponent);
}

double FactorTable::AgeFactor(double ageYears) const {
    for (const AgeStep& step : AgeSteps) {
        if (ageYears < step.BelowYears) return step.Factor;
    }
    return AgeOlder;
}

double FactorTable::CoverFactor(double coverPercent) const {
    return std::exp(-CoverCoefficient * std::clamp(coverPercent, 0.0, 100.0));
}

double FactorTable::Production(const SegmentInputs& s) const {
    const auto surface = SurfaceFactor(s.Surface);
    const auto traffic = TrafficFactor(s.Traffic);
    if (!surface) throw std::invalid_argument("unknown surface code \"" + s.Surface + "\"");
    if (!traffic) throw std::invalid_argument("unknown traffic code \"" + s.Traffic + "\"");
    constexpr double kM2PerHa = 10000.0;
    const double treadHa = s.LengthM * s.WidthM / kM2PerHa;
    const double tread = BaseRate * treadHa * *surface * *traffic * GradeFactor(s.GradePercent);
    const double cutHa = s.LengthM * CutslopeHeightM / kM2PerHa;
    const double cutslope = CutslopeRate * cutHa * CoverFactor(s.CoverPercent);
    return PrecipitationFactor * AgeFactor(s.AgeYears) * (tread + cutslope);
}

double FactorTable::Delivery(double distance, double maxDistance) const {
    if (!(distance >= 0.0)) return 0.0;  // NaN: no flow path to a stream
    if (distance == 0.0) return OnStreamDelivery;
    for (const DeliveryStep& step : DeliverySteps) {
        if (distance <= step.WithinFraction * maxDistance) return step.Delivery;
    }
    return 0.0;
}

}  // namespace sedmodel

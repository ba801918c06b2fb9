#pragma once
// How the desktop draws the culverts once the network is analysed: by the
// sediment delivered at each one (the SED field, t/yr), in five classes by
// quantiles or by natural breaks (the user's choice; quantiles as in the
// styles the command line writes into its results, so that the results look
// the same in another GIS), larger and redder with more sediment. Culverts
// that receive nothing have a class of their own (one of the five), and
// culverts that are not on the network (KTVID 0: an existing culvert the
// set-up could not put on a road) are drawn apart, as grey crosses. The
// legend lists all of them. A renderer of the desktop's own: the project file
// does not keep it, and the desktop sets it again whenever the analysis is current.

#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/map/ClassBreaks.h"
#include "host/map/FeatureRenderer.h"

namespace app {

// The unit of SED and SEDPROD.
inline constexpr const char* kSedimentUnit = kSedimentUnits;
// Decimals of sediment amounts wherever the desktop shows them.
inline constexpr int kSedimentDecimals = 3;

// What the culvert classes are computed from.
struct CulvertSediment {
    std::vector<double> Values;  // SED of the culverts on the network (nulls left out)
    int OffNetwork = 0;          // culverts with KTVID 0
    friend bool operator==(const CulvertSediment&, const CulvertSediment&) = default;
};
// Reads the field and KTVID (when the class has it) of every culvert.
[[nodiscard]] CulvertSediment ReadCulvertSediment(host::FeatureClass& culverts, const std::string& field);

class SedRenderer final : public host::IFeatureRenderer {
public:
    struct Class {
        host::ClassBin Bin;
        host::Symbol Symbol;
        int Count = 0;  // culverts in the class
    };

    // classes: how many, the class of 0 counted among them.
    SedRenderer(std::string field, CulvertSediment sediment, host::ClassMethod method, int classes = 5);

    [[nodiscard]] const std::string& Field() const { return m_field; }
    [[nodiscard]] host::ClassMethod Method() const { return m_method; }
    [[nodiscard]] const CulvertSediment& Sediment() const { return m_sediment; }
    [[nodiscard]] const std::vector<Class>& Classes() const { return m_classes; }
    [[nodiscard]] const host::Symbol& OffNetworkSymbol() const { return m_offNetwork; }
    [[nodiscard]] const host::Symbol& NoValueSymbol() const { return m_noValue; }
    [[nodiscard]] const host::Symbol& SymbolFor(const host::Feature& feature) const override;

    // "natural breaks" or "quantiles".
    [[nodiscard]] static std::string MethodName(host::ClassMethod method);

private:
    std::string m_field;
    CulvertSediment m_sediment;
    host::ClassMethod m_method;
    std::vector<Class> m_classes;
    std::vector<host::ClassBin> m_bins;  // those of m_classes, for ClassOf
    host::Symbol m_noValue;
    host::Symbol m_offNetwork;
};

// The values of a numeric field over a class (nulls and text left out).
[[nodiscard]] std::vector<double> NumericValues(host::FeatureClass& cls, const std::string& field);

}  // namespace app

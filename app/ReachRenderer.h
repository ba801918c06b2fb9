#pragma once
// How the desktop draws a layer of stream reaches written by the report
// (reaches.gpkg: the stream layer with RECSED, ACCSED, NCULV and DOWNID): by
// the sediment received there and upstream (ACCSED), wider and darker with
// more. Reaches that receive nothing are thin and pale. Classes of equal ratio
// (sediment sums down a network span orders of magnitude).

#include <string>
#include <vector>

#include "host/map/FeatureLayer.h"
#include "host/map/FeatureRenderer.h"

namespace app {

class ReachRenderer final : public host::IFeatureRenderer {
public:
    struct Class {
        double Upper;
        host::Symbol Symbol;
        std::string Label;
    };
    // The ACCSED values the layer holds now.
    explicit ReachRenderer(const std::vector<double>& values);

    [[nodiscard]] const std::vector<Class>& Classes() const { return m_classes; }
    [[nodiscard]] const host::Symbol& SymbolFor(const host::Feature& feature) const override;

private:
    std::vector<Class> m_classes;
    host::Symbol m_none;
};

// Gives a layer of reaches the graduated renderer (again, with the values it
// holds now) unless the user chose another one. True when the layer is one.
bool ApplyReachStyle(host::IFeatureLayer& layer);

}  // namespace app

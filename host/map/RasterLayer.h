#pragma once
// Raster layers: a raster and identify at a point.

#include <memory>
#include <string>
#include <vector>

#include "host/data/Raster.h"
#include "host/map/ILayer.h"

namespace host {

struct IdentifyResult {
    std::string Name;  // the layer's name
    std::string Text;  // the pixel value as the host formats it
};

class IRasterLayer : public ILayer {
public:
    [[nodiscard]] virtual RasterPtr Raster() const = 0;
    // The value under the point: one result, or an empty list (nothing) outside
    // the raster and on NoData.
    [[nodiscard]] virtual std::vector<IdentifyResult> Identify(const Point& p) const = 0;

protected:
    using ILayer::ILayer;
};
using RasterLayerPtr = std::shared_ptr<IRasterLayer>;

class RasterLayer final : public IRasterLayer {
public:
    explicit RasterLayer(RasterPtr raster, std::string name = "");

    [[nodiscard]] LayerKind Kind() const override { return LayerKind::Raster; }
    [[nodiscard]] Envelope AreaOfInterest() const override;
    [[nodiscard]] const SpatialReference* GetSpatialReference() const override;
    [[nodiscard]] RasterPtr Raster() const override { return m_raster; }
    [[nodiscard]] std::vector<IdentifyResult> Identify(const Point& p) const override;

private:
    RasterPtr m_raster;
};

}  // namespace host

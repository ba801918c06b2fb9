#include "host/map/RasterLayer.h"

namespace host {

RasterLayer::RasterLayer(RasterPtr raster, std::string name)
    : IRasterLayer(name.empty() && raster ? raster->Name() : std::move(name)), m_raster(std::move(raster)) {}

Envelope RasterLayer::AreaOfInterest() const { return m_raster ? m_raster->Extent() : Envelope(); }

const SpatialReference* RasterLayer::GetSpatialReference() const {
    if (!m_raster || m_raster->GetSpatialReference().IsEmpty()) return nullptr;
    return &m_raster->GetSpatialReference();
}

std::vector<IdentifyResult> RasterLayer::Identify(const Point& p) const {
    std::vector<IdentifyResult> results;
    if (!m_raster) return results;
    if (auto text = m_raster->Identify(p)) results.push_back({Name(), std::move(*text)});
    return results;
}

}  // namespace host

#include "host/map/InvalidArea.h"

#include "host/Errors.h"

namespace host {

namespace {
// Markers and line widths reach beyond the shapes' extents: redraw this many
// pixels more on every side.
constexpr double kMarginPixels = 10.0;
}  // namespace

void InvalidArea::Add(const Geometry& shape) {
    if (!IsEmpty(shape)) m_area.Include(EnvelopeOf(shape));
}

void InvalidArea::Add(const Feature& feature) {
    const Envelope env = feature.Extent();
    if (!env.IsEmpty()) m_area.Include(env);
}

void InvalidArea::Invalidate(int16_t cacheId) {
    if (!m_display) Raise(err::ObjectNotSet, "InvalidArea", "The invalid area has no display");
    if (m_area.IsEmpty()) return;
    Envelope area = m_area;
    const double margin = kMarginPixels * m_display->Transformation().Resolution();
    area.Expand(margin, margin, false);
    m_area = Envelope();
    m_display->Invalidate(&area, true, cacheId);
}

}  // namespace host

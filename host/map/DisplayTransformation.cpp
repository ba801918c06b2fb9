#include "host/map/DisplayTransformation.h"

#include <algorithm>
#include <cmath>

namespace host {

void DisplayTransformation::Fit() {
    const double w = m_bounds.Width();
    const double h = m_bounds.Height();
    if (m_bounds.IsEmpty() || (w <= 0.0 && h <= 0.0)) {
        // Nothing to fit: one map unit per pixel about the bounds' centre (or the origin).
        m_res = 1.0;
    } else {
        m_res = std::max(w / m_width, h / m_height);
    }
    const Point c = m_bounds.IsEmpty() ? Point{m_width / 2.0, m_height / 2.0} : m_bounds.Centre();
    const double halfW = m_res * m_width / 2.0;
    const double halfH = m_res * m_height / 2.0;
    m_fitted = Envelope(c.X - halfW, c.Y - halfH, c.X + halfW, c.Y + halfH);
}

DevicePoint DisplayTransformation::FromMapPoint(const Point& p) const {
    return {static_cast<int>(std::lround((p.X - m_fitted.XMin()) / m_res)),
            static_cast<int>(std::lround((m_fitted.YMax() - p.Y) / m_res))};
}

}  // namespace host

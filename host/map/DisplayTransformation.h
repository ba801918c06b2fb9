#pragma once
// Device pixels <-> map coordinates. Pixels count from the top-left corner of
// the device, y down. The visible bounds are fitted to the device's aspect
// ratio about their centre, so one pixel is square in map units.

#include "host/geometry/Geometry.h"

namespace host {

struct DevicePoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const DevicePoint&, const DevicePoint&) = default;
};

class DisplayTransformation {
public:
    DisplayTransformation() { Fit(); }

    // The map extent asked for; the fitted bounds contain it.
    [[nodiscard]] const Envelope& VisibleBounds() const { return m_bounds; }
    void SetVisibleBounds(const Envelope& bounds) {
        m_bounds = bounds;
        Fit();
    }
    // The map extent the device shows.
    [[nodiscard]] const Envelope& FittedBounds() const { return m_fitted; }

    [[nodiscard]] int DeviceWidth() const { return m_width; }
    [[nodiscard]] int DeviceHeight() const { return m_height; }
    void SetDeviceFrame(int width, int height) {
        m_width = width > 0 ? width : 1;
        m_height = height > 0 ? height : 1;
        Fit();
    }

    // Map units per pixel.
    [[nodiscard]] double Resolution() const { return m_res; }

    [[nodiscard]] Point ToMapPoint(int x, int y) const {
        return {m_fitted.XMin() + x * m_res, m_fitted.YMax() - y * m_res};
    }
    [[nodiscard]] DevicePoint FromMapPoint(const Point& p) const;

private:
    void Fit();

    Envelope m_bounds;
    Envelope m_fitted;
    int m_width = 800;
    int m_height = 600;
    double m_res = 1.0;
};

}  // namespace host

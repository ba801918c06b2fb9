#pragma once
// The screen display of a view: its transformation, drawing with a symbol
// between StartDrawing and FinishDrawing, redraws and the mouse cursor.
// HeadlessDisplay implements it without a screen; the desktop supplies its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "host/Signal.h"
#include "host/data/Raster.h"
#include "host/geometry/Geometry.h"
#include "host/map/DisplayTransformation.h"
#include "host/map/MouseCursor.h"
#include "host/map/Symbol.h"

namespace host {

// A device context or window handle as the host hands it out.
using OleHandle = std::intptr_t;

// Screen cache ids of the host.
inline constexpr int16_t kNoScreenCache = -1;
inline constexpr int16_t kAllScreenCaches = -2;

class IScreenDisplay {
public:
    virtual ~IScreenDisplay() = default;

    [[nodiscard]] virtual DisplayTransformation& Transformation() = 0;
    [[nodiscard]] virtual const DisplayTransformation& Transformation() const = 0;
    [[nodiscard]] virtual OleHandle hDC() const = 0;

    // Drawing happens between these two calls (they do not nest).
    virtual void StartDrawing(OleHandle hdc, int16_t cacheId) = 0;
    virtual void FinishDrawing() = 0;
    virtual void SetSymbol(const Symbol& symbol) = 0;
    virtual void DrawPoint(const Point& p) = 0;
    virtual void DrawPolyline(const Polyline& line) = 0;
    virtual void DrawRaster(const Raster& raster) = 0;

    // Asks for a redraw of the area (null: everything) of the given cache
    // (kAllScreenCaches: all). As on a screen, the redraw happens later, when
    // the pending paint is processed (UpdateWindow, which the command host calls
    // after every event): it paints over every not-XOR drawing, then the display
    // tells its redraw listeners.
    virtual void Invalidate(const Envelope* area, bool erase, int16_t cacheId) = 0;
    // Processes a pending redraw now.
    virtual void UpdateWindow() = 0;

    virtual void SetCursor(const MouseCursor& cursor) = 0;
    [[nodiscard]] virtual MouseCursor Cursor() const = 0;

    // Raised after every redraw (the command host refreshes the active tool
    // from here).
    Signal<void()> Redrawn;

protected:
    void NotifyRedrawn() { Redrawn(); }
};
using ScreenDisplayPtr = std::shared_ptr<IScreenDisplay>;

}  // namespace host

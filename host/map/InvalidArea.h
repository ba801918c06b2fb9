#pragma once
// An invalid area collects what changed and redraws just that region of a
// display.

#include <memory>

#include "host/data/FeatureClass.h"
#include "host/map/IScreenDisplay.h"

namespace host {

class IInvalidArea {
public:
    virtual ~IInvalidArea() = default;
    [[nodiscard]] virtual ScreenDisplayPtr Display() const = 0;
    virtual void SetDisplay(ScreenDisplayPtr display) = 0;
    virtual void Add(const Geometry& shape) = 0;
    virtual void Add(const Feature& feature) = 0;  // its extent
    // Redraw the collected region in the given cache (kAllScreenCaches: all),
    // then start collecting afresh. Nothing collected: nothing is redrawn.
    // ObjectNotSet without a display.
    virtual void Invalidate(int16_t cacheId) = 0;
};

class InvalidArea final : public IInvalidArea {
public:
    explicit InvalidArea(ScreenDisplayPtr display = nullptr) : m_display(std::move(display)) {}

    [[nodiscard]] ScreenDisplayPtr Display() const override { return m_display; }
    void SetDisplay(ScreenDisplayPtr display) override { m_display = std::move(display); }
    void Add(const Geometry& shape) override;
    void Add(const Feature& feature) override;
    void Invalidate(int16_t cacheId) override;

    // The region collected so far (map units, without the margin the redraw adds).
    [[nodiscard]] const Envelope& Area() const { return m_area; }

private:
    ScreenDisplayPtr m_display;
    Envelope m_area;
};

}  // namespace host

#pragma once
// A layer of a map: a name the user sees, a visibility, and its data.

#include <memory>
#include <string>

#include "host/data/SpatialReference.h"
#include "host/geometry/Geometry.h"

namespace host {

class Map;

enum class LayerKind : int { Feature = 0, Raster = 1, Group = 2 };

class ILayer {
public:
    virtual ~ILayer() = default;
    ILayer(const ILayer&) = delete;
    ILayer& operator=(const ILayer&) = delete;

    [[nodiscard]] const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    [[nodiscard]] bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

    [[nodiscard]] virtual LayerKind Kind() const = 0;
    // The extent of the layer's data; empty when it has none.
    [[nodiscard]] virtual Envelope AreaOfInterest() const = 0;
    // The CRS of the layer's data; null when the layer has none.
    [[nodiscard]] virtual const SpatialReference* GetSpatialReference() const = 0;

protected:
    explicit ILayer(std::string name) : m_name(std::move(name)) {}
    // The map the layer is in (null when in none). Groups pass it on.
    virtual void AttachTo(Map* map) { m_map = map; }
    [[nodiscard]] Map* OwnerMap() const { return m_map; }

private:
    friend class Map;
    friend class GroupLayer;
    std::string m_name;
    bool m_visible = true;
    Map* m_map = nullptr;
};
using LayerPtr = std::shared_ptr<ILayer>;

}  // namespace host

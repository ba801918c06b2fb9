#pragma once
// A group layer holds layers. Lookups over a map's layers see the group as one
// layer and do not visit what it holds.

#include <memory>
#include <vector>

#include "host/map/ILayer.h"

namespace host {

class GroupLayer final : public ILayer {
public:
    explicit GroupLayer(std::string name) : ILayer(std::move(name)) {}

    [[nodiscard]] LayerKind Kind() const override { return LayerKind::Group; }
    [[nodiscard]] Envelope AreaOfInterest() const override;
    [[nodiscard]] const SpatialReference* GetSpatialReference() const override;  // the first child's

    [[nodiscard]] int Count() const { return static_cast<int>(m_layers.size()); }
    [[nodiscard]] const LayerPtr& Layer(int i) const;  // SubscriptOutOfRange
    void Add(LayerPtr layer);
    void Clear();

protected:
    void AttachTo(Map* map) override;

private:
    std::vector<LayerPtr> m_layers;
};

}  // namespace host

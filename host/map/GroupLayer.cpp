#include "host/map/GroupLayer.h"

#include "host/Errors.h"

namespace host {

Envelope GroupLayer::AreaOfInterest() const {
    Envelope env;
    for (const auto& l : m_layers) env.Include(l->AreaOfInterest());
    return env;
}

const SpatialReference* GroupLayer::GetSpatialReference() const {
    for (const auto& l : m_layers) {
        if (const auto* srs = l->GetSpatialReference()) return srs;
    }
    return nullptr;
}

const LayerPtr& GroupLayer::Layer(int i) const {
    if (i < 0 || i >= Count())
        Raise(err::SubscriptOutOfRange, "GroupLayer", "No layer at index " + std::to_string(i));
    return m_layers[static_cast<size_t>(i)];
}

void GroupLayer::Add(LayerPtr layer) {
    if (!layer) Raise(err::ObjectNotSet, "GroupLayer", "No layer given");
    layer->AttachTo(OwnerMap());
    m_layers.push_back(std::move(layer));
}

void GroupLayer::Clear() {
    for (auto& l : m_layers) l->AttachTo(nullptr);
    m_layers.clear();
}

void GroupLayer::AttachTo(Map* map) {
    ILayer::AttachTo(map);
    for (auto& l : m_layers) l->AttachTo(map);
}

}  // namespace host

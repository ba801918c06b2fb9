#include "host/map/FeatureLayer.h"

#include <algorithm>
#include <iterator>

#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/map/Map.h"

namespace host {

namespace {
std::string ClassName(const FeatureClassPtr& cls) { return cls ? cls->Name() : std::string(); }
}  // namespace

FeatureLayer::FeatureLayer(FeatureClassPtr cls, std::string name)
    : IFeatureLayer(name.empty() ? ClassName(cls) : std::move(name)) {
    m_renderer = std::make_shared<SimpleRenderer>(DefaultSymbol(cls ? cls->GetShapeType() : ShapeType::Null));
    SetFeatureClass(std::move(cls));
}

Symbol FeatureLayer::DefaultSymbol(ShapeType type) {
    if (type == ShapeType::Polyline) return Symbol::Line({0, 0, 0}, 1.0);
    return Symbol::Marker({0, 0, 0}, 6.0);
}

Envelope FeatureLayer::AreaOfInterest() const {
    return m_class ? m_class->Extent() : Envelope{};
}

const SpatialReference* FeatureLayer::GetSpatialReference() const {
    if (!m_class || m_class->GetSpatialReference().IsEmpty()) return nullptr;
    return &m_class->GetSpatialReference();
}

void FeatureLayer::SetFeatureClass(FeatureClassPtr cls) {
    m_class = std::move(cls);
    m_workspace =
        m_class && m_class->GetWorkspace() ? m_class->GetWorkspace()->weak_from_this().lock() : nullptr;
    m_selection = m_class ? std::make_shared<SelectionSet>(m_class) : nullptr;
}

FeatureCursorPtr FeatureLayer::Search(const QueryFilter* filter, bool recycling) {
    if (!m_class) Raise(err::ObjectNotSet, "FeatureLayer", "Layer " + Name() + " has no feature class");
    return m_class->Search(filter, recycling);
}

void FeatureLayer::SelectFeatures(const QueryFilter* filter, SelectionResult method, bool justOne) {
    if (!m_class) Raise(err::ObjectNotSet, "FeatureLayer", "Layer " + Name() + " has no feature class");
    std::vector<OID> found = m_class->Query(filter);
    if (justOne && found.size() > 1) found.resize(1);
    const std::set<OID> hits(found.begin(), found.end());
    const std::set<OID> current = m_selection->Ids();
    std::set<OID> result;
    switch (method) {
        case SelectionResult::New:
            result = hits;
            break;
        case SelectionResult::Add:
            result = current;
            result.insert(hits.begin(), hits.end());
            break;
        case SelectionResult::Subtract:
            std::set_difference(current.begin(), current.end(), hits.begin(), hits.end(),
                                std::inserter(result, result.end()));
            break;
        case SelectionResult::And:
            std::set_intersection(current.begin(), current.end(), hits.begin(), hits.end(),
                                  std::inserter(result, result.end()));
            break;
        case SelectionResult::Xor:
            std::set_symmetric_difference(current.begin(), current.end(), hits.begin(), hits.end(),
                                          std::inserter(result, result.end()));
            break;
    }
    m_selection->Clear();
    for (OID id : result) m_selection->Add(id);
}

void FeatureLayer::ClearSelection() {
    if (m_selection) m_selection->Clear();
}

void FeatureLayer::SelectionChanged() {
    if (Map* map = OwnerMap()) map->NotifySelectionChanged();
}

}  // namespace host

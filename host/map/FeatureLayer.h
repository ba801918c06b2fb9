#pragma once
// Feature layers: a feature class drawn by a renderer, with a selection.

#include <memory>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/map/FeatureRenderer.h"
#include "host/map/ILayer.h"

namespace host {

// How a new selection combines with the current one (host codes).
enum class SelectionResult : int { New = 0, Add = 1, Subtract = 2, And = 3, Xor = 4 };

class IFeatureLayer : public ILayer {
public:
    [[nodiscard]] virtual FeatureClassPtr FeatureClass() const = 0;
    virtual void SetFeatureClass(FeatureClassPtr cls) = 0;  // clears the selection

    // Search over the layer's class.
    [[nodiscard]] virtual FeatureCursorPtr Search(const QueryFilter* filter, bool recycling = false) = 0;

    // The feature selection: one selection set on the class, the same object for
    // the life of the class. Add, clear and search over it directly; call
    // SelectionChanged afterwards so the map's listeners hear of it.
    [[nodiscard]] virtual SelectionSetPtr FeatureSelection() const = 0;
    virtual void SelectFeatures(const QueryFilter* filter, SelectionResult method, bool justOne = false) = 0;
    virtual void ClearSelection() = 0;
    virtual void SelectionChanged() = 0;

    [[nodiscard]] virtual FeatureRendererPtr Renderer() const = 0;
    virtual void SetRenderer(FeatureRendererPtr renderer) = 0;

protected:
    using ILayer::ILayer;
};
using FeatureLayerPtr = std::shared_ptr<IFeatureLayer>;

// The layer keeps its class's workspace alive while it holds the class.
class FeatureLayer final : public IFeatureLayer {
public:
    // The renderer starts as a single black symbol fitting the class's shape type.
    explicit FeatureLayer(FeatureClassPtr cls, std::string name = "");

    [[nodiscard]] LayerKind Kind() const override { return LayerKind::Feature; }
    [[nodiscard]] Envelope AreaOfInterest() const override;
    [[nodiscard]] const SpatialReference* GetSpatialReference() const override;

    [[nodiscard]] FeatureClassPtr FeatureClass() const override { return m_class; }
    void SetFeatureClass(FeatureClassPtr cls) override;
    [[nodiscard]] FeatureCursorPtr Search(const QueryFilter* filter, bool recycling = false) override;
    [[nodiscard]] SelectionSetPtr FeatureSelection() const override { return m_selection; }
    void SelectFeatures(const QueryFilter* filter, SelectionResult method, bool justOne = false) override;
    void ClearSelection() override;
    void SelectionChanged() override;
    [[nodiscard]] FeatureRendererPtr Renderer() const override { return m_renderer; }
    void SetRenderer(FeatureRendererPtr renderer) override { m_renderer = std::move(renderer); }

    // The symbol a class of this shape type starts with.
    [[nodiscard]] static Symbol DefaultSymbol(ShapeType type);

private:
    FeatureClassPtr m_class;
    // A class refers to its workspace without owning it; the layer keeps it alive.
    std::shared_ptr<Workspace> m_workspace;
    SelectionSetPtr m_selection;
    FeatureRendererPtr m_renderer;
};

}  // namespace host

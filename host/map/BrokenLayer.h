#pragma once
// A layer of a project whose data could not be opened (a file moved away,
// unreadable, of the wrong kind). The map keeps it in its place so that the
// user sees it is missing and the next save of the project keeps its entry:
// it has no data, draws nothing, and is written back as it was read.

#include <string>

#include "host/map/ILayer.h"

namespace host {

class BrokenLayer final : public ILayer {
public:
    // entry: the project file's description of the layer (JSON text), its data
    // source made absolute; kind: the kind it describes; reason: why it could
    // not be opened.
    BrokenLayer(std::string name, LayerKind kind, std::string entry, std::string reason)
        : ILayer(std::move(name)), m_kind(kind), m_entry(std::move(entry)), m_reason(std::move(reason)) {}

    [[nodiscard]] LayerKind Kind() const override { return m_kind; }
    [[nodiscard]] Envelope AreaOfInterest() const override { return {}; }
    [[nodiscard]] const SpatialReference* GetSpatialReference() const override { return nullptr; }
    [[nodiscard]] const std::string& Entry() const { return m_entry; }
    [[nodiscard]] const std::string& Reason() const { return m_reason; }

private:
    LayerKind m_kind;
    std::string m_entry;
    std::string m_reason;
};

}  // namespace host

#pragma once
// The map document: its focus map, which is also its active view. The
// application saves it to and opens it from a project file.

#include <memory>
#include <string>

#include "host/map/Map.h"

namespace host {

class IMxDocument {
public:
    virtual ~IMxDocument() = default;
    [[nodiscard]] virtual MapPtr FocusMap() const = 0;
    [[nodiscard]] virtual ActiveViewPtr ActiveView() const = 0;
    // The project file it was opened from or last saved to; empty when new.
    [[nodiscard]] virtual const std::string& FilePath() const = 0;
};
using MxDocumentPtr = std::shared_ptr<IMxDocument>;

class MxDocument final : public IMxDocument {
public:
    // The map draws on the display given (none: a HeadlessDisplay). The map
    // object stays the same for the life of the document; opening a project
    // replaces its contents.
    explicit MxDocument(ScreenDisplayPtr display = nullptr)
        : m_map(std::make_shared<Map>(std::move(display))) {}

    [[nodiscard]] MapPtr FocusMap() const override { return m_map; }
    [[nodiscard]] ActiveViewPtr ActiveView() const override { return m_map; }
    [[nodiscard]] const std::string& FilePath() const override { return m_path; }
    void SetFilePath(std::string path) { m_path = std::move(path); }
    [[nodiscard]] const std::shared_ptr<Map>& GetMap() const { return m_map; }

private:
    std::shared_ptr<Map> m_map;
    std::string m_path;
};

}  // namespace host

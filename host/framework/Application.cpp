#include "host/framework/Application.h"

#include "host/Errors.h"
#include "host/framework/IPersistVariant.h"
#include "host/geometry/Relations.h"

namespace host {

namespace {
constexpr const char* kSource = "Application";
}

Application::Application(ClassRegistry& registry, ScreenDisplayPtr display,
                         std::shared_ptr<const IProjectFile> projectFile)
    : m_registry(registry),
      m_document(std::make_shared<MxDocument>(std::move(display))),
      m_projectFile(std::move(projectFile)) {
    m_commands = std::make_unique<CommandHost>(*this, m_registry);
}

Application::~Application() {
    try {
        Shutdown();
    } catch (...) {
        // A failing shut-down must not escape a destructor.
    }
}

void Application::Startup() {
    if (m_started) return;
    m_started = true;
    m_running = true;
    for (const ClassInfo* info : m_registry.OfCategory(ClassCategory::Extension)) {
        try {
            auto ext = std::dynamic_pointer_cast<IExtension>(m_registry.Create(UID{info->ProgID}));
            if (!ext) {
                m_loadErrors.push_back(info->ProgID + " is registered as an extension but is not one");
                continue;
            }
            ext->Startup(this);
            m_extensions.push_back({info, std::move(ext)});
        } catch (const std::exception& e) {
            m_loadErrors.push_back(info->ProgID + " could not start: " + e.what());
        }
    }
}

void Application::Shutdown() {
    if (!m_running) return;
    m_running = false;
    (void)m_commands->DeactivateTool();
    for (auto it = m_extensions.rbegin(); it != m_extensions.rend(); ++it) {
        try {
            it->Object->Shutdown();
        } catch (const std::exception&) {
            // The others still get their call.
        }
    }
    m_extensions.clear();
}

std::shared_ptr<IExtension> Application::FindExtensionByCLSID(const UID& id) const {
    for (const auto& e : m_extensions) {
        if (NamesClass(id, *e.Info)) return e.Object;
    }
    return nullptr;
}

std::shared_ptr<IExtension> Application::FindExtensionByName(const std::string& name) const {
    for (const auto& e : m_extensions) {
        if (e.Object->Name() == name) return e.Object;
    }
    return nullptr;
}

std::shared_ptr<IExtension> Application::Extension(int i) const {
    if (i < 0 || i >= ExtensionCount()) {
        Raise(err::SubscriptOutOfRange, kSource, "No extension at index " + std::to_string(i));
    }
    return m_extensions[static_cast<size_t>(i)].Object;
}

const IProjectFile& Application::Project() const {
    if (!m_projectFile) Raise(err::ObjectNotSet, kSource, "This application has no project file format");
    return *m_projectFile;
}

std::vector<std::string> Application::OpenDocument(const std::string& path) {
    // Everything is read and opened before the document changes.
    ProjectContents contents = Project().ReadProject(path);

    Map& map = *m_document->GetMap();
    (void)m_commands->DeactivateTool();
    map.ClearLayers();
    map.SetXYTolerance(contents.XYTolerance);
    map.SetMapUnits(contents.MapUnits);
    for (auto& layer : contents.Layers) map.AddLayer(layer);
    if (contents.Extent) {
        map.SetExtent(*contents.Extent);
    } else {
        map.SetExtent(map.FullExtent());
    }
    m_document->SetFilePath(path);

    // The layers are in the map: now each extension reads its stream.
    std::vector<std::string> warnings = std::move(contents.Warnings);
    for (const auto& e : m_extensions) {
        auto persist = std::dynamic_pointer_cast<IPersistVariant>(e.Object);
        if (!persist) continue;
        const std::string id = persist->ID().Value;
        for (auto& [streamId, stream] : contents.Streams) {
            if (streamId != id) continue;
            stream.Rewind();
            try {
                persist->Load(stream);
            } catch (const std::exception& ex) {
                warnings.push_back("The settings of " + e.Object->Name() +
                                   " could not be read: " + ex.what());
            }
            break;
        }
    }
    map.Refresh();
    map.ScreenDisplay()->UpdateWindow();
    m_commands->RefreshStates();
    return warnings;
}

void Application::SaveDocument(const std::string& path) {
    std::vector<std::pair<std::string, VariantStream>> streams;
    for (const auto& e : m_extensions) {
        auto persist = std::dynamic_pointer_cast<IPersistVariant>(e.Object);
        if (!persist) continue;
        VariantStream stream;
        persist->Save(stream);
        streams.emplace_back(persist->ID().Value, std::move(stream));
    }
    Project().WriteProject(path, *m_document->GetMap(), streams);
    m_document->SetFilePath(path);
}

void Application::NewDocument() {
    (void)m_commands->DeactivateTool();
    Map& map = *m_document->GetMap();
    map.ClearLayers();
    map.SetMapUnits(Units::Unknown);
    map.SetXYTolerance(kDefaultXYTolerance);
    m_document->SetFilePath("");
    map.Refresh();
    map.ScreenDisplay()->UpdateWindow();
    m_commands->RefreshStates();
}

}  // namespace host
